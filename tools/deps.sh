#!/usr/bin/env bash
# Installs the Debian packages that the named builds need, when missing:
#     tools/deps.sh [build...]      default: test
# Builds: test (also default, asan, release, posix), tsan, clang, bench,
# fuzz, package (the .deb and lintian), format (clang-format), windows (the
# MinGW-w64 cross-build and Wine, which runs its tests).
set -euo pipefail

builds=("$@")
[ ${#builds[@]} -eq 0 ] && builds=(test)

have() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
known() { apt-cache show "$1" >/dev/null 2>&1; }

sudo=""
[ "$(id -u)" -ne 0 ] && sudo=sudo
updated=0
install() {
    local missing=()
    for p in "$@"; do have "$p" || missing+=("$p"); done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "installing: ${missing[*]}"
    if [ "$updated" = 0 ]; then
        $sudo apt-get update -qq
        updated=1
    fi
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
}

# Whether clang++ links a libFuzzer target: the compiler-rt of that clang
# is there, whatever its version or the package that brought it.
links_fuzzer() {
    echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' |
        clang++ -x c++ -fsanitize=fuzzer,address,undefined - -o /dev/null 2>/dev/null
}

# The compiler-rt package of the clang in use: the one of its version, else
# the distribution's default.
compiler_rt() {
    local major
    major=$(clang++ -dumpversion 2>/dev/null | cut -d. -f1)
    if [ -n "$major" ] && known "libclang-rt-$major-dev"; then
        echo "libclang-rt-$major-dev"
    elif known libclang-rt-dev; then
        echo libclang-rt-dev
    else
        # Before compiler-rt had a package of its own.
        echo "libclang-common-$major-dev"
    fi
}

need=(cmake make g++ libncurses-dev)
clang=0
fuzz=0
for b in "${builds[@]}"; do
    case "$b" in
        test | default | asan | release | posix | tsan) need+=(libgtest-dev tmux python3) ;;
        clang) need+=(libgtest-dev tmux python3) clang=1 ;;
        bench) need+=(libbenchmark-dev) ;;
        fuzz) clang=1 fuzz=1 ;;
        package) need+=(dpkg-dev file lintian) ;;
        format) need+=(clang-format) ;;
        windows) need+=(g++-mingw-w64-x86-64-posix wine wine64 googletest zip unzip groff-base python3) ;;
        *) echo "deps.sh: unknown build $b" >&2; exit 2 ;;
    esac
done
command -v clang++ >/dev/null || { [ "$clang" = 1 ] && need+=(clang); }
install "${need[@]}"
if [ "$fuzz" = 1 ] && ! links_fuzzer; then
    install "$(compiler_rt)"
    links_fuzzer || { echo "deps.sh: clang++ cannot link a libFuzzer target" >&2; exit 1; }
fi
