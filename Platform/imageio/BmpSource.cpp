/*
 * Recognises a BMP from its first 18 bytes and reads size, palette use and alpha from the headers,
 * without decoding pixels. The format row ties the steps together: its sniff runs isHeader, and
 * inspect relies on that check having passed because it reads the DIB size straight away.
 */
#include "Platform/imageio/BmpSource.h"

#include "Platform/imageio/ImageSource.h"

namespace veltrane::platform {

using headerReading::FormatFindings;
using headerReading::le16;
using headerReading::le32;
using headerReading::startsWith;
using Json = nlohmann::json;

bool bmpSource::isHeader(std::span<const std::uint8_t> data)
{
    // The 14-byte file header plus the four-byte DIB size make 18.
    if (data.size() < 18 || !startsWith(data, "BM"))
        return false;
    const std::uint32_t dibSize = le32(data.data() + 14);
    return dibSize == 12 || dibSize == 16 || dibSize == 40 || dibSize == 52 || dibSize == 56 || dibSize == 64 ||
           dibSize == 108 || dibSize == 124;
}

FormatFindings bmpSource::inspect(std::span<const std::uint8_t> data)
{
    FormatFindings found;
    Json& p = found.properties;
    const std::uint32_t dibSize = le32(data.data() + 14);
    int bitCount = 0;
    // This header has 16-bit sizes, so the bit count ends at byte 26; with 32-bit sizes it ends at
    // 30. Given fewer bytes, no size is set.
    if (dibSize == 12 && data.size() >= 26) {
        p[imageProperty::pixelWidth] = le16(data.data() + 18);
        p[imageProperty::pixelHeight] = le16(data.data() + 20);
        bitCount = le16(data.data() + 24);
    } else if (dibSize >= 16 && data.size() >= 30) {
        // Signed, as height may be negative; it is negated in 64 bits so that -2147483648 cannot
        // overflow.
        const auto width = static_cast<std::int32_t>(le32(data.data() + 18));
        const auto height = static_cast<std::int32_t>(le32(data.data() + 22));
        p[imageProperty::pixelWidth] = width;
        // A negative height marks rows stored top-down.
        p[imageProperty::pixelHeight] = height < 0 ? -static_cast<std::int64_t>(height) : height;
        bitCount = le16(data.data() + 28);
    }
    bool alpha = false;
    // The alpha mask sits at 14 + 52 = 66, inside headers of 56 bytes or more.
    if (dibSize >= 56 && data.size() >= 14 + 56 && bitCount == 32) {
        const std::uint32_t compression = le32(data.data() + 30);
        alpha = (compression == 3 || compression == 6) && le32(data.data() + 14 + 52) != 0;
    }
    p[imageProperty::depth] = 8;
    p[imageProperty::colourModel] = colourModelName::rgb;
    // Zero means no bit count was read.
    p[imageProperty::isIndexed] = bitCount > 0 && bitCount <= 8;
    p[imageProperty::hasAlpha] = alpha;
    return found;
}

void bmpSource::extract(FileParts& parts) { parts.place(0, SparseBytes::pageSize); }

const SourceFormat& bmpSource::format()
{
    static const SourceFormat row{
        .typeIdentifiers = {typeIdentifier::bmp},
        .sniff = [](std::span<const std::uint8_t> data) -> std::optional<std::string> {
            if (isHeader(data))
                return typeIdentifier::bmp;
            return std::nullopt;
        },
        .inspect = inspect,
        .extract = extract,
        .readsMetadata = false,
    };
    return row;
}

} // namespace veltrane::platform
