// The work objects' longer moments: the summary's tally and text, and the
// Adial count and booking.
#include "driver/work.hpp"

#include "os/failure.hpp"

namespace driver {

void summary_work::entry_handled(pass_state& s)
{
    // Counted before the city test, so a board that no city reaches still adds to the boards
    // written, though to no tally.
    ++handled_;
    if (s.city_code.empty())
        return;
    // A negative index means the city has no row in tallies_; others_ then counts it under its
    // city_of text, starting from zero on first use.
    const int i = outdial::tally_index(s.city_code);
    if (i >= 0)
        ++tallies_[static_cast<std::size_t>(i)];
    else
        ++others_[std::string(outdial::city_of(s.city_code))];
}

void summary_work::write(std::ostream& err, const pass_state& s, std::int64_t left_out) const
{
    err << "entries read: " << s.processed_count << '\n'
        << "boards reachable: " << s.reachable_count << '\n'
        << "boards written: " << handled_ - left_out << '\n';
    if (!chosen_.empty()) {
        err << "cities chosen: " << chosen_text_ << '\n';
        for (const std::string& city : chosen_) {
            // A chosen city gets its line even at zero: the count from its row if it has one, else
            // from others_, else 0.
            const int i = outdial::tally_index(city);
            const auto other = others_.find(city);
            err << city << ' '
                << (i >= 0                   ? tallies_[static_cast<std::size_t>(i)]
                    : other != others_.end() ? other->second
                                             : 0)
                << '\n';
        }
        return;
    }
    const auto& cities = outdial::tally_cities;
    // Without a choice, a city whose count is zero gets no line; others_ follows in the map's
    // sorted order.
    for (std::size_t i = 0; i < cities.size(); ++i)
        if (tallies_[i] > 0)
            err << cities[i] << ' ' << tallies_[i] << '\n';
    for (const auto& [city, count] : others_)
        err << city << ' ' << count << '\n';
}

void adial_prepare_work::run_prepare(pass_state& s)
{
    // The throw leaves s.output_name as it was: the directory's name is taken only after its
    // header pass succeeds.
    if (!directory_.adial_header_pass(s.input_name, !s.order_string.empty(), *s.table))
        throw os::failure("No file named " + s.input_name + " in directory", exit_status::failed,
                          os::system_reason(s.input_name, directory_.listing_error()));
    s.output_name = directory_.output_name();
}

} // namespace driver
