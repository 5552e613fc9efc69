/*
 * Builds the catalogue of destination presets: each entry joins a target's size, format and byte
 * rules with default output choices and the documentation page they were read from. Small local
 * helpers assemble the entries, and three group functions keep them in function-local statics, so
 * a group is built once, on first use, and returned by reference. builtIn() then copies the
 * social, ecommerce and web groups, in that order, into one registry. The Etsy entries come from a
 * builder that runs twice, once for a retired version and once for the current one.
 */
#include "VeltraneApplicationServices/planning/BuiltInPresets.h"

#include <string>
#include <utility>

#include "VeltraneApplicationServices/planning/PresetRegistry.h"

namespace veltrane {

namespace {

using L = PresetConstraint::Level;
using R = PresetConstraint::Requirement;
using W = DestinationPreset::Workflow;

// One documentation page; presets read from the same page share its address.
struct Page {
    // Both members are views of string literals, which live as long as the program; provenance()
    // makes the owned copies that a preset carries.
    std::string_view url;
    std::string_view title;
};

const Page xPage{"https://docs.x.com/x-api/media/quickstart/best-practices", "X API: Best practices (media)"};
// Reached through instagramProvenance(), which puts the same prefix before the notes of all three
// Instagram presets.
const Page instagramPage{"https://help.instagram.com/1631821640426723",
                         "Image resolution of photos you share on Instagram | Instagram Help Centre"};
// Source of both the cover and the profile picture presets, so an edit to the address or title
// shows in two entries.
const Page facebookPagePage{"https://www.facebook.com/help/125379114252045",
                            "Facebook Page profile picture and cover photo dimensions | Facebook Help Centre"};
// Used for the ad placement alone; the Page cover and profile picture have their own source above.
const Page facebookAdsPage{"https://www.facebook.com/business/ads-guide/update/image/facebook-feed",
                           "Image ad specs on Facebook Feed | Facebook Ads Guide"};
const Page linkedInCoverPage{"https://www.linkedin.com/help/linkedin/answer/a563309",
                             "Add or change the cover image on your profile | LinkedIn Help"};
const Page linkedInPhotoPage{"https://www.linkedin.com/help/linkedin/answer/a1502410",
                             "Photo won't upload to your profile | LinkedIn Help"};
const Page shopifyPage{"https://help.shopify.com/en/manual/products/product-media/product-media-types",
                       "Shopify Help Center | Product media types"};
const Page amazonPage{"https://sellercentral.amazon.com/help/hub/reference/external/G1881",
                      "Product image guide | Amazon Seller Central"};
// The eBay notes also cite a second address, the picture policy, which comes from the header and
// is joined into the text.
const Page ebayPage{"https://www.ebay.com/help/selling/listings/adding-pictures-listings?id=4148",
                    "Adding pictures to your listings | eBay"};
const Page etsyPage{"https://help.etsy.com/hc/en-us/articles/115015663347",
                    "Requirements and Best Practices for Images in Your Etsy Shop – Etsy Help"};
const Page metaLinkSharePage{"https://developers.facebook.com/docs/sharing/webmasters/images/",
                             "Images in Link Shares | Developer Documentation"};

// Joined to the note that follows without a separator, so the trailing space has to stay. The
// heights are the width divided by each ratio: 1,080 / 1.91 is about 565.4, so 566 is the lowest
// whole height within 1.91:1, and 1,080 × 4 / 3 is 1,440.
constexpr std::string_view instagramNotesPrefix =
    "The page keeps photos 320 to 1,080 pixels wide at original resolution when the aspect ratio is between 1.91:1 and "
    "3:4 (at 1,080 wide, 566 to 1,440 high); other ratios are cropped, narrower photos enlarged to 320 and wider ones "
    "reduced to 1,080. It states no file format or size limit. ";
// Goes before the notes of both Etsy versions, so a change here rewrites the text of the retired
// entries as well. The trailing space separates it from the note.
constexpr std::string_view etsyNotesPrefix =
    "Etsy supports only .jpg, .gif, .png, .svg and .heic, so WebP is not offered. ";
// Begins with a space because it is appended to a finished sentence; the version without the
// opacity rule does not get it.
constexpr std::string_view etsyOpaqueSentence =
    " Transparent PNGs are not supported (transparent parts appear black), so the output must be opaque: the Ecommerce "
    "workflow flattens onto white.";

// Gives each source the same check date and checker, so changing either constant restates the
// claim for the whole catalogue and not for one page.
PresetProvenance provenance(const Page& page, std::string notes)
{
    // The order is address, title, date, checker, notes. All five arguments are strings, so two
    // swapped by mistake could still compile.
    return PresetProvenance{std::string(page.url), std::string(page.title), std::string(builtInPresets::verifiedOn),
                            std::string(builtInPresets::verifiedBy), std::move(notes)};
}

// The level belongs to the single rule and not to the preset, so one preset can hold the same kind
// of requirement twice at different strengths.
PresetConstraint rule(R requirement, L level) { return PresetConstraint{std::move(requirement), level}; }

// An entry that leaves out the last two arguments is version 1 and not retired; only the Etsy
// builder passes them.
DestinationPreset preset(std::string id, std::string platform, std::string name, W workflow,
                         std::vector<PresetConstraint> constraints, PresetDefaults defaults, PresetProvenance source,
                         std::int64_t version = 1, bool retired = false)
{
    // These values follow the struct's field order, where version comes second, and not the
    // parameter order above. A field added in the middle of the struct would shift the values
    // after it.
    return DestinationPreset{std::move(id),          version,  std::move(platform), std::move(name), workflow,
                             std::move(constraints), defaults, std::move(source),   retired};
}

constexpr auto jpeg = ImageFormat::jpeg;
constexpr auto png = ImageFormat::png;
constexpr auto webp = ImageFormat::webp;

// An empty fit is given by the presets that name no recommended size, such as the X post image,
// which has only byte and format rules. JPEG applies unless the entry names another format, as the
// Facebook profile picture does with PNG.
PresetDefaults socialDefaults(std::optional<FitMode> fit, ImageFormat format = jpeg)
{
    return PresetDefaults{fit, format, MetadataPolicy::privacy};
}

// A fit mode is required here, unlike in socialDefaults(). The web preset uses these defaults too,
// so a change to the format or metadata policy reaches the link share image as well as the shop
// presets.
PresetDefaults storeDefaults(FitMode fit) { return PresetDefaults{fit, jpeg, MetadataPolicy::clean}; }

} // namespace

// The facts common to the page are added here, so notes needs to hold only what is particular to
// one size.
PresetProvenance PresetRegistry::instagramProvenance(std::string_view notes)
{
    return provenance(instagramPage, std::string(instagramNotesPrefix) + std::string(notes));
}

// The view is copied into an owned string, so the builder's local text may go away once this
// returns.
PresetProvenance PresetRegistry::etsyProvenance(std::string_view notes)
{
    return provenance(etsyPage, std::string(etsyNotesPrefix) + std::string(notes));
}

// Makes the listing photo and the big banner for one version. The ids are the same for each
// version, so version and retired are what tell the entries apart. Apart from the opacity rule and
// its sentence, the versions share all rules and notes, so an edit below alters the retired
// entries as well.
std::vector<DestinationPreset> PresetRegistry::etsyPresets(std::int64_t version, bool opaque, bool retired)
{
    // The larger size is the aim and the smaller one the floor: a 1000 × 1000 result meets the
    // mandatory rule and misses the recommendation.
    std::vector<PresetConstraint> listing = {
        rule(R::dimensions(2000, 2000), L::recommended),
        rule(R::minDimensions(635, 635), L::mandatory),
        rule(R::allowedFormats({jpeg, png}), L::mandatory),
        rule(R::maxBytes(1000000), L::guidance),
    };
    // Both sizes are 4:1 (1600 / 400 and 1200 / 300), so going from the recommended size down to
    // the minimum keeps the shape.
    std::vector<PresetConstraint> banner = {
        rule(R::dimensions(1600, 400), L::recommended),
        rule(R::minDimensions(1200, 300), L::mandatory),
        rule(R::allowedFormats({jpeg, png}), L::mandatory),
    };
    std::string listingNotes =
        "Listing photos: a width and height of at least 2000 pixels is recommended; the first listing photo should be "
        "at least 635 pixels wide and tall to avoid showing lower in searches (enforced here as a minimum). 2000 × "
        "2000 is the smallest square that meets the recommendation; the page does not require a square. Images over "
        "1MB may not finish uploading on slow connections (guidance only).";
    std::string bannerNotes = "Big shop banners: minimum required size 1200 × 300, recommended 1600 × 400.";
    // The rule and the sentence are added together, so the notes ask for opacity exactly when the
    // constraints do. With opaque set, the listing has five rules instead of four and the banner
    // four instead of three.
    if (opaque) {
        listing.push_back(rule(R::opaque(), L::mandatory));
        banner.push_back(rule(R::opaque(), L::mandatory));
        listingNotes += etsyOpaqueSentence;
        bannerNotes += etsyOpaqueSentence;
    }
    // Both constraint lists are moved from here, so neither may be read afterwards. The listing
    // photo defaults to fit and the banner to fill.
    return {
        preset("etsy.listing.photo", "Etsy", "Listing photo", W::ecommerce, std::move(listing),
               storeDefaults(FitMode::fit), etsyProvenance(listingNotes), version, retired),
        preset("etsy.shop.banner-big", "Etsy", "Big shop banner", W::ecommerce, std::move(banner),
               storeDefaults(FitMode::fill), etsyProvenance(bannerNotes), version, retired),
    };
}

// The list is built on the first call, and C++ makes other threads wait for that, so no lock is
// needed. The reference points at a static, so callers own nothing.
const std::vector<DestinationPreset>& PresetRegistry::socialPresets()
{
    // Byte limits count a megabyte as 1,000,000 bytes, so 5 MB is 5000000. Where a page asks for
    // less than a size, the limit is one byte under it: the LinkedIn cover has 7999999, while the
    // LinkedIn photo, whose page names a maximum, has 8000000. An aspect rule stands beside a size
    // only where the size reduces to it exactly: 1080 × 1440 is 3:4 and 1440 × 1800 is 4:5, but
    // 1080 × 566 is about 1.908:1 and has no such rule.
    static const std::vector<DestinationPreset> presets = {
        preset("x.post.image", "X", "Post image", W::social,
               {rule(R::maxBytes(5000000), L::mandatory), rule(R::allowedFormats({jpeg, png, webp}), L::mandatory)},
               socialDefaults(std::nullopt),
               provenance(xPage, "The page lists JPG, PNG, GIF and WEBP and an image size of at most 5 MB, and up to 4 "
                                 "photos per Post. It states no dimension limit for still images, so the original size "
                                 "is kept. GIF is not a Veltrane V1 output. Limits apply to the posting account's "
                                 "tier; the image limit is the same for both tiers listed.")),
        preset(
            "instagram.post.square", "Instagram", "Post, square", W::social,
            {rule(R::dimensions(1080, 1080), L::recommended)}, socialDefaults(FitMode::fill),
            instagramProvenance("1080 × 1080 (1:1) is inside the stated range; the page does not name a square size.")),
        preset("instagram.post.portrait", "Instagram", "Post, portrait 3:4", W::social,
               {rule(R::dimensions(1080, 1440), L::recommended), rule(R::aspectRatio(3, 4), L::recommended)},
               socialDefaults(FitMode::fill),
               instagramProvenance("1080 × 1440 is the tallest size the page keeps at full resolution (3:4).")),
        preset("instagram.post.landscape", "Instagram", "Post, landscape 1.91:1", W::social,
               {rule(R::dimensions(1080, 566), L::recommended)}, socialDefaults(FitMode::fill),
               instagramProvenance(
                   "1080 × 566 is the widest ratio the page keeps at full resolution (1.91:1, 566 pixels high).")),
        preset(
            "facebook.page.cover", "Facebook", "Page cover photo", W::social,
            {rule(R::dimensions(851, 315), L::recommended), rule(R::sRGB(), L::recommended),
             rule(R::maxBytes(100000), L::guidance)},
            socialDefaults(FitMode::fill),
            provenance(facebookPagePage,
                       "The page says the cover must be at least 400 × 150 and loads fastest as an sRGB JPG of 851 × "
                       "315 under 100 kilobytes; the size limit is advice, so it is guidance only. It also describes "
                       "the cover as 16:9 on computers and 2.4:1 on mobile, which does not match 851 × 315 (about "
                       "2.7:1), and says the cover may be cropped and resized; no aspect ratio is enforced. The "
                       "profile picture covers part of the left-hand side. PNG is suggested for logos or text.")),
        preset("facebook.page.profile", "Facebook", "Page profile picture", W::social,
               {rule(R::dimensions(320, 320), L::recommended)}, socialDefaults(FitMode::fill, png),
               provenance(facebookPagePage, "The page says 320 × 320 for best quality; it is shown cropped to a circle "
                                            "at 176 × 176 on computers and 196 × 196 on smartphones.")),
        preset("facebook.feed.ad-image", "Facebook", "Feed image ad", W::social,
               {rule(R::dimensions(1440, 1800), L::recommended), rule(R::aspectRatio(4, 5), L::recommended),
                rule(R::allowedFormats({jpeg, png}), L::recommended), rule(R::maxBytes(30000000), L::mandatory)},
               socialDefaults(FitMode::fill),
               provenance(facebookAdsPage,
                          "Design recommendations: JPG or PNG, 4:5, 1440 × 1800. Technical requirements: at most 30 "
                          "MB, at least 600 pixels wide, at least 750 pixels high for 4:5, aspect ratio tolerance 3%. "
                          "This is the ad placement; Meta's organic post sizes were not found on an official page.")),
        preset("linkedin.profile.cover", "LinkedIn", "Profile cover image", W::social,
               {rule(R::dimensions(1584, 396), L::recommended), rule(R::allowedFormats({jpeg, png}), L::mandatory),
                rule(R::maxBytes(7999999), L::mandatory)},
               socialDefaults(FitMode::fill),
               // The page's own words are quoted with ASCII double quotes.
               provenance(linkedInCoverPage, "The page gives 1584 × 396 pixels (recommended), a JPG or PNG file, and a "
                                             "size \"lesser than 8MB\"; Veltrane uses fewer than 8,000,000 bytes.")),
        preset(
            "linkedin.profile.photo", "LinkedIn", "Profile photo", W::social,
            {rule(R::maxDimensions(7680, 4320), L::mandatory), rule(R::allowedFormats({jpeg, png}), L::mandatory),
             rule(R::maxBytes(8000000), L::mandatory)},
            socialDefaults(std::nullopt),
            provenance(linkedInPhotoPage,
                       "The page gives a pixel size between 400 × 400 and 7680 × 4320, a maximum file size of 8MB, and "
                       "PNG or JPG only (no GIF). The 400 × 400 minimum is not checked by Veltrane: images are only "
                       "ever made smaller to fit, never enlarged, so check that the source is at least 400 × 400.")),
    };
    return presets;
}

// The order is three fixed presets, then the two retired Etsy entries, then the two current ones,
// seven in all.
const std::vector<DestinationPreset>& PresetRegistry::ecommercePresets()
{
    // The Etsy entries are computed, so a lambda assembles the list; it runs once, and the result
    // is const from then on.
    static const std::vector<DestinationPreset> presets = [] {
        // Shopify's 19999999 is 20,000,000 less one, as its page asks for smaller than 20 MB;
        // eBay's 12000000 is the stated maximum itself. Amazon has two floors for the longest
        // side: an image 800 pixels long passes the mandatory 500 and falls short of the
        // recommended 1000. eBay's 500 also looks at the longest side alone, so 500 × 300 meets
        // it. The eBay notes are joined with + around the policy address because only adjacent
        // literals merge by themselves, and the address is a string_view constant.
        std::vector<DestinationPreset> list = {
            preset("shopify.product.square", "Shopify", "Product image, square", W::ecommerce,
                   {rule(R::dimensions(2048, 2048), L::recommended), rule(R::maxDimensions(5000, 5000), L::mandatory),
                    rule(R::maxBytes(19999999), L::mandatory)},
                   storeDefaults(FitMode::fit),
                   // The page's own sentence is quoted with ASCII double quotes.
                   provenance(shopifyPage,
                              "Product and collection images can be any size up to 5000 × 5000 px or 25 megapixels, "
                              "and must be smaller than 20 MB. \"For square product images, a size of 2048 x 2048 px "
                              "usually displays best.\" PNG is named the best file type, then JPEG; WebP is also "
                              "accepted. Use one aspect ratio for all main images so collection pages line up.")),
            preset("amazon.product.main", "Amazon", "Main product image", W::ecommerce,
                   {rule(R::maxDimensions(10000, 10000), L::mandatory), rule(R::minLongestSide(500), L::mandatory),
                    rule(R::minLongestSide(1000), L::recommended), rule(R::allowedFormats({jpeg, png}), L::mandatory),
                    rule(R::opaque(), L::mandatory)},
                   storeDefaults(FitMode::fit),
                   provenance(
                       amazonPage,
                       "Required: JPEG, TIFF, PNG or non-animated GIF (JPEG recommended); 500 to 10,000 pixels on the "
                       "longest side; images under 500 pixels cannot be uploaded and must not be artificially "
                       "enlarged. 1,000+ pixels is recommended and enables zoom. The MAIN image needs a pure white "
                       "background (RGB 255, 255, 255): Veltrane requires an opaque output and the Ecommerce workflow "
                       "flattens onto white, but it cannot check that the photographed background is white. RGB colour "
                       "is preferred. Requirements can vary by category; check the category's own rules.")),
            preset("ebay.listing.photo", "eBay", "Listing photo", W::ecommerce,
                   {rule(R::dimensions(1600, 1600), L::recommended), rule(R::minLongestSide(500), L::mandatory),
                    rule(R::maxBytes(12000000), L::mandatory),
                    rule(R::allowedFormats({jpeg, png, webp}), L::mandatory)},
                   storeDefaults(FitMode::fit),
                   provenance(ebayPage,
                              "The page recommends about 1600 × 1600, accepts up to 12MB per photo and lists JPEG, "
                              "PNG, GIF, TIFF, BMP, WEBP, HEIC and AVIF; 1:1 or 16:9 look best and white backgrounds "
                              "are generally best. Its minimum is 500 × 500, while the Picture policy (" +
                                  std::string(builtInPresets::ebayPicturePolicyURL) +
                                  ") requires at least 500 pixels on the longest side; Veltrane enforces the policy's "
                                  "longest-side rule. The policy forbids added borders, added text or artwork and "
                                  "watermarks, which Veltrane cannot check.")),
        };
        // Version 1: no opacity rule, and retired. It comes before version 2, so a search by id
        // that stopped at the first match would land on the retired entry.
        for (DestinationPreset& etsy : etsyPresets(1, false, true))
            list.push_back(std::move(etsy));
        // Version 2: opacity is mandatory, and the entries are current. The returned vector lives
        // until the loop ends, so its elements may be moved out.
        for (DestinationPreset& etsy : etsyPresets(2, true, false))
            list.push_back(std::move(etsy));
        return list;
    }();
    return presets;
}

const std::vector<DestinationPreset>& PresetRegistry::webPresets()
{
    // 1200 × 630 is about 1.905:1, close to the 1.91:1 the page asks for, and 200 × 200 is the
    // mandatory floor. The 600 × 315 step for larger previews is told in the notes and is not a
    // rule. The limit is a full 8000000 because the page says no more than 8 MB, which includes 8
    // MB itself.
    static const std::vector<DestinationPreset> presets = {
        preset("meta.link-share.image", "Open Graph (Meta)", "Link share image", W::web,
               {rule(R::dimensions(1200, 630), L::recommended), rule(R::minDimensions(200, 200), L::mandatory),
                rule(R::maxBytes(8000000), L::mandatory)},
               storeDefaults(FitMode::fill),
               provenance(metaLinkSharePage,
                          "Requirements: at least 200 × 200 pixels and no more than 8 MB. Use at least 1200 × 630 for "
                          "high-resolution devices; at least 600 × 315 for larger link previews; keep close to 1.91:1 "
                          "to avoid cropping. This is Meta's guidance for og:image; the Open Graph protocol itself "
                          "states no image size, and other services may display link previews differently.")),
    };
    return presets;
}

// The first call also builds any group not yet used. The result holds 9 social, 7 ecommerce and 1
// web preset, 17 in all, with the two retired ones among them.
const PresetRegistry& PresetRegistry::builtIn()
{
    static const PresetRegistry registry = [] {
        // One data version describes the whole catalogue; it is separate from the version number
        // of each preset.
        PresetRegistry r{std::string(builtInPresets::dataVersion), {}};
        // The pointers let the loop visit the three lists without copying them. The insertion then
        // copies each preset, which leaves the group lists whole for callers that use them
        // directly.
        for (const auto* group : {&socialPresets(), &ecommercePresets(), &webPresets()})
            r.presets.insert(r.presets.end(), group->begin(), group->end());
        return r;
    }();
    return registry;
}

} // namespace veltrane
