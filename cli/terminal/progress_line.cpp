/*
 * Builds the text of a progress or wait line for a given number of columns and prints nothing
 * itself. For progress, the figures are turned into strings once, fixed_width() measures the
 * layouts from the richest down, and compose() builds the first one that fits. Colours are added
 * beside a plain copy of the text, so the width returned leaves out the escapes.
 */
#include "terminal/progress_line.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "terminal/byte_size.h"

namespace kavel::cli {
namespace {

constexpr int k_widest_bar = 24;
constexpr int k_narrowest_bar = 5;

// snprintf cuts a longer result to 63 characters, so a huge value cannot run past buf.
std::string format(const char *fmt, double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, value);
    return buf;
}

// The pieces shown beside the percent, which compose() puts in every form.
struct layout {
    bool label, version, bar, speed, size;
};

// From the richest to the poorest.
constexpr layout k_layouts[] = {
    {true, true, true, true, true},     {true, true, true, true, false},
    {true, true, true, false, false},   {false, true, true, false, false},
    {false, true, false, false, false}, {false, false, false, false, false},
};

struct parts {
    std::string label, version, percent, speed, size;
};

// Width without the bar's cells; the separators are two blanks once the
// label is shown and one in the compact forms.
std::size_t fixed_width(const parts &p, const layout &l) {
    // Must count the same pieces and blanks as compose() adds, or a line could outgrow its room.
    // "Downloading", "3.12.6", a bar, " 42%" and "1.5 MiB/s" take 12 + 8 + 3 + 4 + 11 = 38, to
    // which the bar's cells are added.
    const std::size_t gap = l.label ? 2 : 1;
    std::size_t width = p.percent.size();
    if (l.label) width += p.label.size() + 1;
    if (l.version) width += p.version.size() + gap;
    if (l.bar) width += 3;  // "[", "] "
    if (l.speed) width += gap + p.speed.size();
    if (l.size) width += gap + p.size.size();
    return width;
}

fitted_line compose(const parts &p, const layout &l, int bar_cells, int percent,
                    const palette &colours) {
    const std::string gap = l.label ? "  " : " ";
    fitted_line line;
    std::string plain;
    // Each piece goes to both strings in one step, so that plain stays the shown text without its
    // escapes.
    auto add = [&](const std::string &shown, const std::string &text) {
        line.text += shown;
        plain += text;
    };
    if (l.label) add(colours.bold(p.label) + " ", p.label + " ");
    if (l.version) add(p.version + gap, p.version + gap);
    if (l.bar) {
        // From the whole percent shown, so the two always agree; full only at 100%.
        const int filled = percent * bar_cells / 100;
        // With 24 cells, 42% fills 42 * 24 / 100 = 10 and leaves 14; 99% fills 23.
        const std::string done(static_cast<std::size_t>(filled), '#');
        const std::string left(static_cast<std::size_t>(bar_cells - filled), '-');
        add("[" + colours.green(done) + left + "] ", "[" + done + left + "] ");
    }
    add(p.percent, p.percent);
    if (l.speed) add(gap + p.speed, gap + p.speed);
    if (l.size) add(gap + p.size, gap + p.size);
    line.width = plain.size();
    return line;
}

}  // namespace

fitted_line fit_progress_line(const progress_figures &figures, int columns,
                              const palette &colours) {
    // A width of 1 or less leaves no room; converting a negative difference to size_t would give a
    // huge one.
    const std::size_t room = columns > 1 ? static_cast<std::size_t>(columns - 1) : 0;
    if (!figures.has_report) {
        // Before the first report: the phase and version alone.
        const std::string plain = figures.label + " " + figures.version;
        if (plain.size() <= room)
            return {colours.bold(figures.label) + " " + figures.version, plain.size()};
        // Without room for both, the label goes first, then the end of the version.
        const std::string cut = figures.version.substr(0, std::min(figures.version.size(), room));
        return {cut, cut.size()};
    }
    // Whole percents, rounded down: "100%" only once everything is done.
    const int percent = static_cast<int>(std::clamp(figures.percent, 0.0, 100.0));
    // The number is padded to three places, so "  7%", " 42%" and "100%" all take four characters
    // and what follows does not shift.
    char percent_text[8];
    std::snprintf(percent_text, sizeof percent_text, "%3d%%", percent);
    parts p{figures.label, figures.version, percent_text, {}, {}};
    if (figures.speed_mib) p.speed = format("%.1f MiB/s", *figures.speed_mib);
    if (figures.received_bytes)
        p.size = size_of_total_text(*figures.received_bytes, figures.total_bytes);

    for (const layout &l : k_layouts) {
        // A piece without a figure rules out the layouts that need it: the unpacking has neither
        // speed nor size and starts at the third.
        if ((l.speed && p.speed.empty()) || (l.size && p.size.empty())) continue;
        const std::size_t fixed = fixed_width(p, l);
        if (fixed > room) continue;
        if (!l.bar) return compose(p, l, 0, percent, colours);
        // The bar takes what is left, up to 24 cells. For version "3.12.6" and a room of 30, the
        // layout with label and bar needs 27 and leaves only 3 cells, so it is passed over;
        // without the label it needs 14 and the bar gets 16.
        const auto cells = std::min<std::size_t>(room - fixed, k_widest_bar);
        if (cells >= static_cast<std::size_t>(k_narrowest_bar))
            return compose(p, l, static_cast<int>(cells), percent, colours);
    }
    // Narrower than the percent itself.
    const std::string cut = p.percent.substr(0, std::min(p.percent.size(), room));
    return {cut, cut.size()};
}

std::string fit_wait_line(const std::string &version, const std::string &waiting_for,
                          long long seconds, int columns) {
    const std::size_t room = columns > 1 ? static_cast<std::size_t>(columns - 1) : 0;
    const std::string tail = waiting_for + " (" + std::to_string(seconds) + " s)";
    for (const std::string &line :
         {"Downloading " + version + "  " + tail, version + "  " + tail, tail})
        if (line.size() <= room) return line;
    return tail.substr(0, room);
}

}  // namespace kavel::cli
