#include "Platform/imageio/HeaderSupport.h"

#include <memory>

#include <lcms2.h>

#include "Platform/colour/ColourSpace.h"
#include "Platform/imageio/ImageSource.h"

namespace veltrane::platform::headerReading {

namespace {

std::optional<std::string> iccDescription(std::span<const std::uint8_t> icc)
{
    if (icc.size() < 132)
        return std::nullopt;
    std::unique_ptr<void, decltype(&cmsCloseProfile)> profile(
        cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size())), &cmsCloseProfile);
    if (!profile)
        return std::nullopt;
    const cmsUInt32Number needed = cmsGetProfileInfoASCII(profile.get(), cmsInfoDescription, "en", "US", nullptr, 0);
    if (needed <= 1)
        return std::nullopt;
    std::string text(needed, '\0');
    cmsGetProfileInfoASCII(profile.get(), cmsInfoDescription, "en", "US", text.data(), needed);
    text.resize(std::strlen(text.c_str()));
    if (text.empty())
        return std::nullopt;
    return text;
}

} // namespace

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
    if (body.size() < headerLength)
        return;
    const std::uint8_t* header = body.data() + signature.size();
    byDigest.emplace(std::string(reinterpret_cast<const char*>(header), 32),
                     Part{be32(header + 32), be32(header + 36), body.subspan(headerLength)});
}

std::optional<std::string> ExtendedXMPParts::packet(const std::string& digest, std::size_t largest) const
{
    const auto [first, last] = byDigest.equal_range(digest);
    if (first == last || first->second.fullLength > largest)
        return std::nullopt;
    const std::uint32_t length = first->second.fullLength;
    std::string packet(length, '\0');
    std::vector<bool> covered(length, false);
    std::size_t filled = 0;
    for (auto part = first; part != last; ++part) {
        const Part& p = part->second;
        if (p.fullLength != length || p.offset > length || p.bytes.size() > length - p.offset)
            return std::nullopt;
        for (std::size_t i = 0; i < p.bytes.size(); ++i) {
            if (covered[p.offset + i]) {
                if (packet[p.offset + i] != static_cast<char>(p.bytes[i]))
                    return std::nullopt; // two parts disagree
                continue;
            }
            covered[p.offset + i] = true;
            packet[p.offset + i] = static_cast<char>(p.bytes[i]);
            ++filled;
        }
    }
    if (filled != length)
        return std::nullopt;
    return packet;
}

} // namespace veltrane::platform::headerReading
