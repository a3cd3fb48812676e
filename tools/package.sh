#!/usr/bin/env bash
# Builds the Debian package in build-package/ with Debian's hardening flags
# and checks it with lintian; fails on any error or warning it reports.
#     MORVEX_PACKAGE_MAINTAINER="Full Name <address>" tools/package.sh
# Without that variable, DEBFULLNAME and DEBEMAIL name the maintainer, else
# the git identity of the checkout, else the placeholder of
# cmake/install.cmake (said once, here), so that CI on a bare machine packs.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/deps.sh package
build=${PACKAGE_BUILD_DIR:-build-package}
maintainer=${MORVEX_PACKAGE_MAINTAINER:-}
if [ -z "$maintainer" ] && [ -n "${DEBFULLNAME:-}" ] && [ -n "${DEBEMAIL:-}" ]; then
    maintainer="$DEBFULLNAME <$DEBEMAIL>"
fi
if [ -z "$maintainer" ] && git config user.email > /dev/null 2>&1; then
    maintainer="$(git config user.name) <$(git config user.email)>"
fi

rm -rf "$build"
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DMORVEX_WERROR=ON \
    -DCMAKE_INSTALL_PREFIX=/usr -DMORVEX_BUILD_TREE_TABLES=OFF \
    -DMORVEX_PACKAGE_MAINTAINER="$maintainer" \
    -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/morvex_*.deb)
echo "built $deb"
if [ -z "$maintainer" ]; then
    echo "package.sh: no maintainer given (MORVEX_PACKAGE_MAINTAINER, DEBFULLNAME and DEBEMAIL," \
        "git config user.email), so the package names the placeholder" \
        "\"$(dpkg-deb --field "$deb" Maintainer)\""
fi
dpkg-deb --info "$deb" | sed -n '/Package:/,$p'
dpkg-deb --contents "$deb" | awk '{ print $NF }'
# lintian warns when run as root, which CI is; that is not the package.
lintian --fail-on error,warning --display-info --tag-display-limit 0 "$deb"
echo "lintian: $deb is clean"
