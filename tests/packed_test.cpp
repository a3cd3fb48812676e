/*
 * Packs records of different sizes into one buffer without gaps, then unpacks them in the same
 * order and compares. Nothing between the records marks a border, so the sizes that packing
 * returns are kept, and the second loop adds them up just as the first did. Changing how one loop
 * steps means changing the other.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adial/packed.hpp"

namespace {

using listing::entry_fields;

struct record {
    std::string city_code;
    std::string board_name;
    std::string local_number;
};

// Records held back to back, as the sort holds them, come back whole and
// in their own bounds, whatever their sizes.
TEST(packed, records_come_back_whole_back_to_back)
{
    const std::vector<record> records = {
        {"NYNYO", "First Board", "200-2222"},
        {"DCWAS301-", std::string(entry_fields::board_name_room, 'N'),
         std::string(entry_fields::local_number_room, '9')},
        {"CALAN1408", "", ""},
        {"", " blanks kept ", "1"},
        // Bytes above 127, as a code page 437 name holds them.
        {"ILCHI", std::string(entry_fields::board_name_room, '\xe9'), "555-0000"},
    };
    // Room for every record at its largest, so no mix of sizes can run past the end.
    std::vector<char> held(records.size() * adial::most_packed_bytes);
    std::size_t used = 0;
    std::vector<std::size_t> sizes;
    for (const record& r : records) {
        entry_fields fields;
        fields.board_name = r.board_name;
        fields.local_number = r.local_number;
        fields.sysop = "not packed";
        const std::size_t size = adial::pack_record(held.data() + used, r.city_code, fields);
        // The first record gives 5 + 11 + 8 = 24 on top of packed_parts; the sysop must add
        // nothing.
        EXPECT_EQ(size, adial::packed_parts + r.city_code.size() + r.board_name.size() +
                            r.local_number.size());
        EXPECT_LE(size, adial::most_packed_bytes);
        sizes.push_back(size);
        used += size;
    }
    std::size_t at = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        const std::string_view packed(held.data() + at, sizes[i]);
        entry_fields fields;
        // Unpacking must leave a field it does not carry as it was.
        fields.sysop = "kept";
        const std::string_view city_code = adial::unpack_record(packed, fields);
        EXPECT_EQ(city_code, records[i].city_code);
        EXPECT_EQ(fields.board_name.view(), records[i].board_name);
        EXPECT_EQ(fields.local_number.view(), records[i].local_number);
        EXPECT_EQ(fields.sysop.view(), "kept");
        at += sizes[i];
    }
}

} // namespace
