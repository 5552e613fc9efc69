/*
 * Turns embedded colour profiles into image properties and puts extended XMP packets back
 * together. A profile is first tested for use, then its colour model is compared with the stated
 * one, and only then is its description read through lcms2 as a name. For XMP, add files each
 * segment under its digest as a view of the caller's bytes, so those bytes must stay alive until
 * packet has checked the parts and joined them.
 */
#include "Platform/imageio/HeaderSupport.h"

#include <algorithm>
#include <memory>
#include <vector>

#include <lcms2.h>

#include "Platform/colour/ColourSpace.h"
#include "Platform/imageio/ImageSource.h"
#include "Platform/imageio/MetadataBudget.h"

namespace veltrane::platform::headerReading {

namespace {

std::optional<std::string> iccDescription(std::span<const std::uint8_t> icc)
{
    // An ICC header is 128 bytes and the tag count after it 4; anything shorter cannot be a
    // profile.
    if (icc.size() < 132)
        return std::nullopt;
    std::unique_ptr<void, decltype(&cmsCloseProfile)> profile(
        cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size())), &cmsCloseProfile);
    if (!profile)
        return std::nullopt;
    // Called without a buffer, lcms2 returns the size needed including the closing zero, so 1 or
    // less means there is no text.
    const cmsUInt32Number needed = cmsGetProfileInfoASCII(profile.get(), cmsInfoDescription, "en", "US", nullptr, 0);
    if (needed <= 1)
        return std::nullopt;
    std::string text(needed, '\0');
    cmsGetProfileInfoASCII(profile.get(), cmsInfoDescription, "en", "US", text.data(), needed);
    // Cuts the string at the first zero, so that the terminator counted in needed does not end up
    // in the property.
    text.resize(std::strlen(text.c_str()));
    if (text.empty())
        return std::nullopt;
    return text;
}

} // namespace

// Both numbers must match as a pair: primaries 9 with transfer 13 gives no name, though each
// occurs in the list.
std::optional<std::string> codePointProfileName(int primaries, int transfer)
{
    if (primaries == 1 && transfer == 13)
        return "sRGB IEC61966-2.1";
    if (primaries == 12 && transfer == 13)
        return "Display P3";
    if (primaries == 9 && transfer == 16)
        return "ITU-R BT.2100 PQ";
    if (primaries == 9 && transfer == 18)
        return "ITU-R BT.2100 HLG";
    return std::nullopt;
}

void stateProfile(nlohmann::json& properties, std::span<const std::uint8_t> icc)
{
    if (icc.empty())
        return;
    if (!ColourSpace::profileIsUsable(icc)) {
        stateDamagedProfile(properties);
        return;
    }
    const auto model = properties.find(imageProperty::colourModel);
    // The image's colour model must already be in the properties for this check to work; without
    // it the profile is named unchecked. A profile of a model not known here yields an empty
    // string, which differs from the stated model and so counts as mismatched.
    if (model != properties.end() && model->is_string() && *model != profileColourModel(icc)) {
        properties.erase(imageProperty::profileName);
        properties[imageProperty::profileMismatched] = true;
    } else if (auto name = iccDescription(icc)) {
        properties[imageProperty::profileName] = *name;
    }
}

void stateProfile(nlohmann::json& properties, const EmbeddedProfile& profile)
{
    if (profile.state == EmbeddedProfile::State::damaged)
        stateDamagedProfile(properties);
    else if (profile.state == EmbeddedProfile::State::present)
        stateProfile(properties, profile.bytes);
}

std::string_view profileColourModel(std::span<const std::uint8_t> icc)
{
    if (icc.size() < 20)
        return {};
    // The header's colour space field is four characters at offset 16, padded with spaces, hence
    // "RGB " and "Lab ".
    const std::string_view space(reinterpret_cast<const char*>(icc.data()) + 16, 4);
    if (space == "RGB ")
        return colourModelName::rgb;
    if (space == "GRAY")
        return colourModelName::gray;
    if (space == "CMYK")
        return colourModelName::cmyk;
    if (space == "Lab ")
        return colourModelName::lab;
    return {};
}

void stateDamagedProfile(nlohmann::json& properties)
{
    properties.erase(imageProperty::profileName);
    properties[imageProperty::profileDamaged] = true;
}

void ExtendedXMPParts::add(std::span<const std::uint8_t> body)
{
    // The fixed part is 35 + 32 + 8 = 75 bytes. The signature is stepped over here, not compared,
    // so the caller has to have recognised the segment.
    if (body.size() < headerLength)
        return;
    const std::uint8_t* header = body.data() + signature.size();
    byDigest.emplace(std::string(reinterpret_cast<const char*>(header), 32),
                     Part{be32(header + 32), be32(header + 36), body.subspan(headerLength)});
}

std::optional<std::string> ExtendedXMPParts::packet(const std::string& digest, std::size_t largest) const
{
    const auto [first, last] = byDigest.equal_range(digest);
    // The stated length is held against the limit before any part is collected.
    if (first == last || first->second.fullLength > largest)
        return std::nullopt;
    const std::uint32_t length = first->second.fullLength;
    std::vector<Part> parts;
    for (auto part = first; part != last; ++part) {
        const Part& p = part->second;
        // Testing the offset first keeps the subtraction from wrapping. With length 100, a part of
        // 20 bytes at offset 90 fails, since only 10 remain.
        if (p.fullLength != length || p.offset > length || p.bytes.size() > length - p.offset)
            return std::nullopt;
        parts.push_back(p);
    }
    std::stable_sort(parts.begin(), parts.end(), [](const Part& a, const Part& b) { return a.offset < b.offset; });
    // The packet as pieces of the parts in order, each byte once: the packet's
    // text is then taken from them without its padding, which is never copied.
    std::vector<std::span<const std::uint8_t>> pieces;
    // pieceStarts[i] is the packet offset of pieces[i]. The pieces follow each other without gaps
    // from 0 up to covered, which the search below depends on.
    std::vector<std::size_t> pieceStarts;
    std::size_t covered = 0;
    for (const Part& p : parts) {
        if (p.offset > covered)
            return std::nullopt; // a gap
        // Where parts overlap, they must agree.
        const std::size_t overlapEnd = std::min<std::size_t>(covered, p.offset + p.bytes.size());
        // Say 60 bytes are covered and a part brings 50 from offset 40: bytes 40 to 59 are
        // compared with what is there, then the part's last 30 become a new piece and covered
        // rises to 90.
        if (p.offset < overlapEnd) {
            // Finds the last piece starting at or before the offset. One exists, because covered
            // is above the offset here and the first piece starts at 0. The loop then moves on
            // through later pieces if the overlap spans several.
            auto piece = static_cast<std::size_t>(std::upper_bound(pieceStarts.begin(), pieceStarts.end(),
                                                                   std::size_t{p.offset}) - pieceStarts.begin()) - 1;
            for (std::size_t at = p.offset; at < overlapEnd; ++piece) {
                const std::size_t end = std::min(overlapEnd, pieceStarts[piece] + pieces[piece].size());
                if (!std::equal(p.bytes.begin() + static_cast<std::ptrdiff_t>(at - p.offset),
                                p.bytes.begin() + static_cast<std::ptrdiff_t>(end - p.offset),
                                pieces[piece].begin() + static_cast<std::ptrdiff_t>(at - pieceStarts[piece])))
                    return std::nullopt; // two parts disagree
                at = end;
            }
        }
        // A part lying wholly inside the covered range adds nothing, so a repeated identical
        // segment does no harm.
        if (p.offset + p.bytes.size() > covered) {
            pieces.push_back(p.bytes.subspan(covered - p.offset));
            pieceStarts.push_back(covered);
            covered = p.offset + p.bytes.size();
        }
    }
    // No part can reach past length, so a difference here means the packet's tail is absent.
    if (covered != length)
        return std::nullopt;
    return metadataBudget::xmpText(pieces);
}

} // namespace veltrane::platform::headerReading
