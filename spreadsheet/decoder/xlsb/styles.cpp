/*
 * Turns the styles part into tables indexed by cell format: format id, number kind and colours.
 * One pass over the records collects cell formats, fills, custom format codes and palette entries.
 * They are joined only after the pass, because a cell format names its fill by index and an
 * indexed colour needs the finished palette. Fills become background texts first, then each cell
 * format picks one of them.
 */
#include "spreadsheet/decoder/xlsb/styles.h"

#include <optional>

#include "spreadsheet/decoder/indexed_colours.h"
#include "spreadsheet/decoder/xlsb/records.h"

namespace kelvo {
namespace {

constexpr const char* kBlack = "FF000000";
constexpr const char* kWhite = "FFFFFFFF";

// Fill patterns (the fls field): none, solid, and the gradient, whose colour is its first stop's.
constexpr std::uint32_t kNoPattern = 0;
constexpr std::uint32_t kSolidPattern = 1;
constexpr std::uint32_t kGradient = 0x28;

// A BrtColor structure, eight bytes.
struct Colour {
    std::uint8_t type = 0;  // 0 automatic, 1 indexed, 2 ARGB, 3 theme
    std::uint8_t index = 0;
    std::int16_t tint = 0;
    std::uint8_t red = 0, green = 0, blue = 0, alpha = 0;
};

// The order of the reads is the layout of the structure. The lowest bit of the first byte is a
// flag apart from the type, so the shift drops it: a byte of 0x05 gives type 2, ARGB.
Colour readColour(XlsbFields& fields) {
    Colour colour;
    colour.type = static_cast<std::uint8_t>(fields.u8() >> 1);
    colour.index = fields.u8();
    colour.tint = static_cast<std::int16_t>(fields.u16());
    colour.red = fields.u8();
    colour.green = fields.u8();
    colour.blue = fields.u8();
    colour.alpha = fields.u8();
    return colour;
}

// Alpha comes first, as in kBlack: alpha FF, red 12, green AB and blue 00 give "FF12AB00".
std::string hexColour(const Colour& colour) {
    constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (std::uint8_t part : {colour.alpha, colour.red, colour.green, colour.blue}) {
        text += kDigits[part >> 4];
        text += kDigits[part & 0x0F];
    }
    return text;
}

// firstStop has a value only for a gradient with at least one stop; the other patterns use
// foreground or background.
struct Fill {
    std::uint32_t pattern = kNoPattern;
    Colour foreground, background;
    std::optional<Colour> firstStop;
};

Fill readFill(XlsbFields& fields) {
    Fill fill;
    fill.pattern = fields.u32();
    fill.foreground = readColour(fields);
    fill.background = readColour(fields);
    if (fill.pattern == kGradient) {
        fields.skip(4 + 5 * 8);  // the gradient's type, angle and extent
        const std::uint32_t stops = fields.u32();
        // A stop takes 16 bytes, so with 40 bytes left a count of 2 passes and 3 fails. Dividing
        // the room, rather than multiplying the count, keeps a huge count from wrapping round and
        // passing.
        if (stops > fields.left() / 16) {
            fields.fail("a gradient of " + std::to_string(stops) + " stops runs past the record (" +
                        std::to_string(fields.left()) + " bytes left)");
        }
        // The rest of the record can stay unread, as every record gets its own XlsbFields.
        if (stops > 0) fill.firstStop = readColour(fields);
    }
    return fill;
}

}  // namespace

// With no cell formats xfCount() is 0, so no index is valid for numberKind() or cellStyle().
XlsbStyles::XlsbStyles() { _palette.assign(kDefaultIndexedColours.begin(), kDefaultIndexedColours.end()); }

XlsbStyles::XlsbStyles(std::string_view part, const std::string& partName, const XlsxTheme& theme) {
    std::vector<std::string> indexed;
    std::vector<Fill> fills;
    // The fill stays an index until all the fills have been read.
    struct Xf {
        std::int64_t formatId;
        std::size_t fill;
    };
    std::vector<Xf> xfs;
    bool inCellXfs = false;
    XlsbRecordReader records(part, partName);
    while (std::optional<XlsbRecord> record = records.next()) {
        XlsbFields fields(*record, partName);
        switch (record->type) {
            case brt::kBeginCellXfs:
                inCellXfs = true;
                break;
            case brt::kEndCellXfs:
                inCellXfs = false;
                break;
            case brt::kXf:
                // Cell style formats (between BrtBeginCellStyleXFs and its end) are not the cells'.
                if (inCellXfs) {
                    fields.skip(2);  // the parent style format
                    const std::int64_t formatId = fields.u16();
                    fields.skip(2);  // the font
                    // The fill index is the fourth 16-bit field, after the parent, the format id
                    // and the font.
                    xfs.push_back({formatId, fields.u16()});
                }
                break;
            case brt::kFmt: {
                const std::int64_t id = fields.u16();
                // A later code for the same id replaces the earlier one.
                _formatCodes.insert_or_assign(id, fields.wideString());
                break;
            }
            case brt::kFill:
                fills.push_back(readFill(fields));
                break;
            case brt::kIndexedColor: {
                Colour colour;
                colour.red = fields.u8();
                colour.green = fields.u8();
                colour.blue = fields.u8();
                // Palette entries are made opaque: only red, green and blue are taken from the
                // record.
                colour.alpha = 0xFF;
                indexed.push_back(hexColour(colour));
                break;
            }
            default:
                break;
        }
    }
    // A full palette replaces the defaults; a partial one extends them, as in the XLSX styles part.
    if (indexed.size() >= 64) {
        _palette = std::move(indexed);
    } else {
        _palette.assign(kDefaultIndexedColours.begin(), kDefaultIndexedColours.end());
        // Appending leaves the default colours at their own indexes, so cells that use those still
        // find them.
        for (std::string& colour : indexed) _palette.push_back(std::move(colour));
    }
    // A colour's text, or no value where the fill's default applies.
    auto colourText = [&](const Colour& colour) -> std::optional<std::string> {
        switch (colour.type) {
            case 0:
                return std::string(kBlack);
            case 1:
                // The palette goes first: index 64 is black only when the palette has no entry
                // there, and other indexes beyond it are white.
                if (colour.index < _palette.size()) return _palette[colour.index];
                if (colour.index == 64) return std::string(kBlack);
                return std::string(kWhite);
            case 2:
                return hexColour(colour);
            case 3:
                // A theme colour the theme does not resolve shows as no colour.
                return theme.colour(colour.index, colour.tint / 32767.0).value_or(kWhite);
            default:
                // Types above 3 leave the choice to the caller: black for a solid fill, white for
                // the rest.
                return std::nullopt;
        }
    };
    std::vector<std::string> backgrounds;
    backgrounds.reserve(fills.size());
    for (const Fill& fill : fills) {
        std::optional<std::string> colour;
        // The pattern decides which colour counts. Without a pattern the stored colours are
        // ignored, a solid fill shows its foreground, and the remaining patterns are reduced to
        // their background.
        if (fill.pattern == kNoPattern) {
            colour = kWhite;
        } else if (fill.pattern == kGradient) {
            if (fill.firstStop) colour = colourText(*fill.firstStop);
        } else if (fill.pattern == kSolidPattern) {
            colour = colourText(fill.foreground).value_or(kBlack);
        } else {
            colour = colourText(fill.background);
        }
        // A gradient without stops ends up here with no value and becomes white.
        backgrounds.push_back(colour.value_or(kWhite));
    }
    // The three vectors grow in step, one entry for each cell format, so one index serves them
    // all.
    _numberKinds.reserve(xfs.size());
    _formatIds.reserve(xfs.size());
    _cellStyles.reserve(xfs.size());
    for (const Xf& xf : xfs) {
        _formatIds.push_back(xf.formatId);
        auto code = _formatCodes.find(xf.formatId);
        // An id without a custom code passes null, which leaves only the id to tell the kind.
        _numberKinds.push_back(numberKindOf(xf.formatId, code != _formatCodes.end() ? &code->second : nullptr));
        // A fill index past the list gives white instead of an error: index 5 with three fills,
        // for example.
        _cellStyles.emplace_back(kBlack, xf.fill < backgrounds.size() ? backgrounds[xf.fill] : std::string(kWhite));
    }
}

}  // namespace kelvo
