/*
 * Stores three fields back to back, each behind its size, so unpacking must take them in the order
 * they were packed.
 */
#include "adial/packed.hpp"

#include "text/sized.hpp"

namespace adial {

std::size_t pack_record(char* out, std::string_view city_code, const listing::entry_fields& fields)
{
    std::size_t size = 0;
    // Cutting the city code keeps its part within the share most_packed_bytes allows it.
    for (const std::string_view part : {city_code.substr(0, city_code_room),
                                        fields.board_name.view(), fields.local_number.view()})
        size += text::put_sized(out + size, part);
    return size;
}

std::string_view unpack_record(std::string_view packed, listing::entry_fields& fields)
{
    std::string_view parts[packed_parts];
    for (std::string_view& part : parts)
        part = text::take_sized(packed);
    fields.board_name = parts[1];
    fields.local_number = parts[2];
    // This view points into the packed bytes, which must outlive its use.
    return parts[0];
}

} // namespace adial
