#pragma once
// The platform's colour space: a model, the ICC bytes behind it, an optional
// name, and the facts the engine asks of it (wide gamut, HDR transfer, extended
// range). Immutable and shared; held as std::shared_ptr<const ColourSpace>.
//
// Built-in spaces (sRGB, Display P3, grey gamma 2.2, linear sRGB and their
// extended variants) carry fixed ICC bytes committed in the project, so their
// digests never change between runs. Embedded profiles that match a well-known
// space (primaries, white point and tone curves within a tolerance) get the
// platform's name of that space; the sRGB name only where hasSRGBColours holds.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace veltrane::platform {

// The platform's model numbers.
enum class ColourModel : std::int32_t {
    unknown = -1,
    monochrome = 0,
    rgb = 1,
    cmyk = 2,
    lab = 3,
    deviceN = 4,
    indexed = 5,
};

// Coding-independent code points (ITU-T H.273), as PNG cICP, HEIF nclx and the
// ICC cicp tag carry them.
struct CICP {
    std::uint8_t colourPrimaries = 2;         // 1 BT.709/sRGB, 9 BT.2020, 12 Display P3
    std::uint8_t transferCharacteristics = 2; // 1 BT.709, 8 linear, 13 sRGB, 16 PQ, 18 HLG
    std::uint8_t matrixCoefficients = 2;
    bool fullRange = true;

    // PQ (16) or HLG (18).
    bool usesITUR2100TF() const noexcept { return transferCharacteristics == 16 || transferCharacteristics == 18; }
    friend bool operator==(const CICP&, const CICP&) = default;
};

// The platform's names of the spaces this stand-in knows.
namespace colourSpaceNames {
inline constexpr std::string_view sRGB = "kCGColorSpaceSRGB";
inline constexpr std::string_view displayP3 = "kCGColorSpaceDisplayP3";
inline constexpr std::string_view adobeRGB1998 = "kCGColorSpaceAdobeRGB1998";
inline constexpr std::string_view itur2020 = "kCGColorSpaceITUR_2020";
inline constexpr std::string_view itur709 = "kCGColorSpaceITUR_709";
inline constexpr std::string_view itur2100PQ = "kCGColorSpaceITUR_2100_PQ";
inline constexpr std::string_view itur2100HLG = "kCGColorSpaceITUR_2100_HLG";
inline constexpr std::string_view displayP3PQ = "kCGColorSpaceDisplayP3_PQ";
inline constexpr std::string_view displayP3HLG = "kCGColorSpaceDisplayP3_HLG";
inline constexpr std::string_view genericGrayGamma2_2 = "kCGColorSpaceGenericGrayGamma2_2";
inline constexpr std::string_view linearSRGB = "kCGColorSpaceLinearSRGB";
inline constexpr std::string_view linearGray = "kCGColorSpaceLinearGray";
inline constexpr std::string_view extendedSRGB = "kCGColorSpaceExtendedSRGB";
inline constexpr std::string_view extendedLinearSRGB = "kCGColorSpaceExtendedLinearSRGB";
inline constexpr std::string_view extendedDisplayP3 = "kCGColorSpaceExtendedDisplayP3";
inline constexpr std::string_view extendedLinearDisplayP3 = "kCGColorSpaceExtendedLinearDisplayP3";
inline constexpr std::string_view extendedGray = "kCGColorSpaceExtendedGray";
inline constexpr std::string_view extendedLinearGray = "kCGColorSpaceExtendedLinearGray";
} // namespace colourSpaceNames

class ColourSpace {
public:
    using Ptr = std::shared_ptr<const ColourSpace>;

    // A built-in space by its platform name (see colourSpaceNames); null for
    // names this stand-in does not know.
    static Ptr named(std::string_view name);
    // Shorthands for the built-ins the engine uses most.
    static const Ptr& sRGB();
    static const Ptr& displayP3();
    static const Ptr& genericGrayGamma2_2();
    static const Ptr& linearSRGB();
    static const Ptr& extendedLinearSRGB();
    // The device grey space: grey gamma 2.2 bytes without a name.
    static const Ptr& deviceGrey();

    // A space from embedded ICC bytes; null when lcms2 cannot parse them or the
    // profile's data colour space is none of grey, RGB, CMYK or Lab. With
    // recognise, a well-known profile gets its platform name; a cicp tag in the
    // profile is kept as the space's CICP facts.
    static Ptr fromICCData(std::span<const std::uint8_t> bytes, bool recognise = true);

    // The one test of whether embedded ICC bytes can be used: not beyond
    // largestProfile, every tag of the tag table inside the profile (lcms2 drops
    // a tag that lies outside and the space then cannot be converted), and, for
    // grey and RGB data, a transform to sRGB that lcms2 can build. Inspection
    // states a profile that fails it as damaged, and decoding reads the pixels
    // as it would an untagged image's.
    static bool profileIsUsable(std::span<const std::uint8_t> bytes);
    // Larger than any profile a photograph carries (a printer's with its tables
    // is a few megabytes); a larger one is not parsed.
    static constexpr std::size_t largestProfile = std::size_t{4} << 20;

    // A palette space over an RGB, grey, CMYK or Lab base. The table holds
    // entries × base components bytes (at most 256 entries). Null when the base
    // is missing or indexed, or the table is empty, too long or not a whole
    // number of entries.
    static Ptr indexed(Ptr base, std::vector<std::uint8_t> table);

    // A space carrying the CICP facts of a PNG cICP chunk or a HEIF nclx box.
    // With an ICC space (for example an iCCP chunk next to cICP) the result is
    // that space carrying the facts; without one, an RGB space is built from the
    // code points (BT.709, BT.2020 or Display P3 primaries with the sRGB, BT.709,
    // linear, PQ or HLG transfer). Null when there is no ICC space and the code
    // points name primaries or a transfer this stand-in cannot build.
    static Ptr withCICP(const CICP& cicp, Ptr iccSpace = nullptr);

    ColourModel model() const noexcept { return model_; }
    // Colour components per pixel (1 grey, 3 RGB/Lab, 4 CMYK, 1 indexed).
    int componentCount() const noexcept;
    // The ICC bytes; empty when the space has none (an indexed space's are its base's, not its own).
    std::span<const std::uint8_t> iccData() const noexcept;
    const std::optional<std::string>& name() const noexcept { return name_; }
    // Indexed spaces only; null otherwise.
    const Ptr& baseSpace() const noexcept { return base_; }
    // Indexed spaces only; empty otherwise.
    std::span<const std::uint8_t> colourTable() const noexcept { return table_; }
    const std::optional<CICP>& cicp() const noexcept { return cicp_; }

    // An RGB space with a primary outside the sRGB triangle.
    bool isWideGamutRGB() const noexcept { return wideGamut_; }
    // PQ or HLG transfer, from CICP facts or a recognised BT.2100 profile.
    bool usesITUR2100TF() const noexcept;
    bool isHDR() const noexcept { return usesITUR2100TF(); }
    // Components may lie outside 0…1 and keep their meaning.
    bool usesExtendedRange() const noexcept { return extendedRange_; }
    // A linear (gamma 1) tone curve.
    bool isLinear() const noexcept { return linear_; }
    // The colours are sRGB's: the built-in sRGB and its extended variant, and
    // an RGB profile whose colorants, white and tone curves are sRGB's within a
    // tight tolerance (no lookup tables, no HDR transfer), whatever its bytes
    // or description. Pixels pass between two such spaces unconverted.
    bool hasSRGBColours() const noexcept { return sRGBColours_; }

    // The same space with extended range (this space when it already has it);
    // named built-ins map to their named extended variants. Null for indexed.
    Ptr extendedVariant() const;
    // The extended-range, linear-light space with this space's primaries
    // (for grey: extended linear grey). Null for spaces other than RGB and grey.
    Ptr extendedLinearVariant() const;

    // Equal model, ICC bytes, name, range, base, table and CICP facts.
    friend bool operator==(const ColourSpace& a, const ColourSpace& b) noexcept;

    // Primaries (x, y chromaticities of red, green, blue) and white point of an
    // RGB profile, as read when the space was made; empty for other models.
    struct Chromaticities {
        double redX = 0, redY = 0, greenX = 0, greenY = 0, blueX = 0, blueY = 0, whiteX = 0, whiteY = 0;
    };
    const std::optional<Chromaticities>& chromaticities() const noexcept { return chromaticities_; }

    struct Private; // construction detail
    explicit ColourSpace(const Private&);

private:
    ColourModel model_ = ColourModel::unknown;
    std::shared_ptr<const std::vector<std::uint8_t>> icc_;
    std::optional<std::string> name_;
    Ptr base_;
    std::vector<std::uint8_t> table_;
    std::optional<CICP> cicp_;
    std::optional<Chromaticities> chromaticities_;
    bool wideGamut_ = false;
    bool extendedRange_ = false;
    bool linear_ = false;
    bool sRGBColours_ = false;
};

// Inverse of a row-major 3 × 3 matrix; false when it is singular or not finite.
// The converter's primaries matrices use it as well as the profile adaptation.
bool invert3(const double m[9], double out[9]);

} // namespace veltrane::platform
