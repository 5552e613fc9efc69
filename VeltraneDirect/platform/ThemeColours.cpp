/*
 * Turns a constant table of named colours into QColor objects once, then answers lookups by name.
 * A variant is reduced to a column index from 0 to 3, and that index links the table rows, the
 * resolved colours and the shared current column. Callers either pass a variant themselves or rely
 * on the current one, which has to be set before painting for the right colours to appear. Setting
 * it only stores the index: repainting and installing a palette are left to the caller.
 */
#include "VeltraneDirect/platform/ThemeColours.h"

#include <atomic>
#include <mutex>
#include <set>
#include <string>

#include <QDebug>

namespace veltrane::direct {

namespace {

// One row per colour: light, light with increased contrast, dark, dark with
// increased contrast. Text colours reach 4.5 : 1 on canvas, surface and panel
// (tones also on their own 14 % fill over the panel), and on-accent text on
// accent and pressed accent; tests hold every variant to that.
struct Row {
    std::string_view name;
    std::array<QRgb, 4> values;
};

// The row order is the order names() reports. The names are string literals, so views of them stay
// valid for the whole run. Surplus rows fail to compile, but missing ones would leave rows with an
// empty name and zero values.
constexpr std::array<Row, ThemeColours::colourCount> table{{
    {"VTCanvas", {0xF4F4F6, 0xF4F4F6, 0x1D1D20, 0x1D1D20}},
    {"VTSurface", {0xEBEBEE, 0xEBEBEE, 0x25252A, 0x25252A}},
    {"VTPanel", {0xFFFFFF, 0xFFFFFF, 0x2D2D33, 0x2D2D33}},
    {"VTRaised", {0xFAFAFB, 0xFFFFFF, 0x37373E, 0x37373E}},
    {"VTSeparator", {0xD2D2D7, 0x8A8A90, 0x46464D, 0x8A8A92}},
    {"VTTextPrimary", {0x1C1C1F, 0x000000, 0xF2F2F5, 0xFFFFFF}},
    {"VTTextSecondary", {0x55555C, 0x38383D, 0xB3B3BA, 0xD6D6DC}},
    {"VTTextMuted", {0x646469, 0x46464B, 0x9E9EA5, 0xC2C2C8}},
    {"VTAccent", {0x0A5FC2, 0x004A9F, 0x2F74D0, 0x1E63C2}},
    {"VTAccentMuted", {0xD5E4F7, 0xC4D9F4, 0x1E3857, 0x24456E}},
    {"VTAccentPressed", {0x084C9C, 0x003878, 0x245EAD, 0x174F9C}},
    {"VTOnAccent", {0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF}},
    {"VTFocus", {0x1F74DB, 0x0050B0, 0x4D9BFF, 0x7DB6FF}},
    {"VTSuccess", {0x1B7332, 0x0F5A23, 0x53C872, 0x7EE09A}},
    {"VTWarning", {0x8F5300, 0x6E3F00, 0xF2AD45, 0xFFC773}},
    {"VTError", {0xBC2318, 0x9A1209, 0xFF867B, 0xFF9C93}},
    {"VTPreviewMatte", {0xD9D9DE, 0xD9D9DE, 0x141417, 0x141417}},
    {"VTViewerDark", {0x1C1C1E, 0x141416, 0x0E0E10, 0x000000}},
}};

// Matches the order of values in a Row: dark with increased contrast gives 2 + 1 = 3, the last
// one. currentVariant() reverses this sum, so the two must change together.
std::size_t column(ThemeVariant variant) { return (variant.dark ? 2 : 0) + (variant.increasedContrast ? 1 : 0); }

// A linear search for an exact, case-sensitive match; if a name appeared twice, the first row
// would win.
std::optional<std::size_t> rowOf(std::string_view name)
{
    for (std::size_t index = 0; index < table.size(); ++index) {
        if (table[index].name == name) {
            return index;
        }
    }
    return std::nullopt;
}

// Every colour made once, on first use, and shared from then on.
struct ResolvedColours {
    std::array<std::string_view, ThemeColours::colourCount> names;
    std::array<std::array<QColor, ThemeColours::colourCount>, 4> colours;

    ResolvedColours()
    {
        for (std::size_t index = 0; index < table.size(); ++index) {
            names[index] = table[index].name;
            for (std::size_t variant = 0; variant < 4; ++variant) {
                // fromRgb ignores the alpha bits, so the table's values, written without alpha,
                // come out opaque.
                colours[variant][index] = QColor::fromRgb(table[index].values[variant]);
            }
        }
    }
};

// The local static is built by the first caller, even if several threads arrive together, and is
// never modified afterwards, so reads need no lock.
const ResolvedColours& resolved()
{
    static const ResolvedColours colours;
    return colours;
}

// Holds a column() result, so it is always a valid index into the resolved colours. Relaxed
// ordering is enough because no other data is published along with it.
std::atomic<int> currentColumn{0};

void reportUnknown(std::string_view name)
{
    static std::mutex guard;
    static std::set<std::string, std::less<>> reported;
    const std::lock_guard lock(guard);
    // The set keeps its own copy of the name, as the caller's view may not outlive the call. Only
    // the first insertion succeeds, so repeated paints log one line.
    if (reported.emplace(name).second) {
        qWarning("Theme colour %.*s is not in the table.", static_cast<int>(name.size()), name.data());
    }
}

} // namespace

const std::array<std::string_view, ThemeColours::colourCount>& ThemeColours::names() { return resolved().names; }

std::optional<QColor> ThemeColours::find(std::string_view name, ThemeVariant variant)
{
    const auto row = rowOf(name);
    if (!row) {
        return std::nullopt;
    }
    return resolved().colours[column(variant)][*row];
}

QColor ThemeColours::colour(std::string_view name)
{
    const auto row = rowOf(name);
    if (!row) {
        reportUnknown(name);
        return QColor(Qt::magenta);
    }
    return resolved().colours[static_cast<std::size_t>(currentColumn.load(std::memory_order_relaxed))][*row];
}

ThemeVariant ThemeColours::currentVariant()
{
    // One load supplies both flags, so they can't come from two different variants. For example, 2
    // is dark with standard contrast and 3 is dark with increased contrast.
    const int value = currentColumn.load(std::memory_order_relaxed);
    return ThemeVariant{value >= 2, value % 2 == 1};
}

void ThemeColours::setCurrentVariant(ThemeVariant variant)
{
    currentColumn.store(static_cast<int>(column(variant)), std::memory_order_relaxed);
}

QPalette ThemeColours::palette(ThemeVariant variant)
{
    // The result is dereferenced unchecked, so each name used in this function must match a table
    // row exactly; renaming a row means renaming it here too.
    const auto named = [variant](std::string_view name) { return *find(name, variant); };
    const QColor canvas = named("VTCanvas");
    const QColor surface = named("VTSurface");
    const QColor panel = named("VTPanel");
    const QColor raised = named("VTRaised");
    const QColor separator = named("VTSeparator");
    const QColor text = named("VTTextPrimary");
    const QColor muted = named("VTTextMuted");
    const QColor accent = named("VTAccent");
    const QColor onAccent = named("VTOnAccent");

    QPalette palette;
    palette.setColor(QPalette::Window, canvas);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, panel);
    palette.setColor(QPalette::AlternateBase, surface);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::PlaceholderText, muted);
    palette.setColor(QPalette::Button, raised);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, onAccent);
    palette.setColor(QPalette::Highlight, accent);
    palette.setColor(QPalette::HighlightedText, onAccent);
    palette.setColor(QPalette::Link, accent);
    palette.setColor(QPalette::LinkVisited, named("VTAccentPressed"));
    palette.setColor(QPalette::ToolTipBase, panel);
    palette.setColor(QPalette::ToolTipText, text);
    // Fusion draws bevels and frames from these.
    palette.setColor(QPalette::Light, variant.dark ? raised.lighter(115) : panel);
    palette.setColor(QPalette::Midlight, raised);
    palette.setColor(QPalette::Mid, separator);
    // A factor of 130 divides the brightness by 1.3: the light standard separator's 215 drops to
    // about 165.
    palette.setColor(QPalette::Dark, separator.darker(130));
    palette.setColor(QPalette::Shadow, variant.dark ? QColor(Qt::black) : separator.darker(170));
    // The calls above name no colour group and so set all of them. The disabled overrides must
    // come after, or they would be overwritten.
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, muted);
    }
    palette.setColor(QPalette::Disabled, QPalette::Highlight, separator);
    return palette;
}

} // namespace veltrane::direct
