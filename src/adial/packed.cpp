#include "adial/packed.hpp"

#include <cstring>

namespace adial {

std::size_t pack_record(char* out, std::string_view city_code, const listing::entry_fields& fields)
{
    std::size_t size = 0;
    for (const std::string_view part : {city_code.substr(0, city_code_room),
                                        fields.board_name.view(), fields.local_number.view()}) {
        out[size++] = static_cast<char>(part.size());
        std::memcpy(out + size, part.data(), part.size());
        size += part.size();
    }
    return size;
}

std::string_view unpack_record(std::string_view packed, listing::entry_fields& fields)
{
    std::string_view parts[packed_parts];
    for (std::string_view& part : parts) {
        const auto size = static_cast<unsigned char>(packed.front());
        part = packed.substr(1, size);
        packed.remove_prefix(1 + size);
    }
    fields.board_name = parts[1];
    fields.local_number = parts[2];
    return parts[0];
}

} // namespace adial
