#pragma once
// What the acknowledgements sheet shows: the introduction naming the libwebp
// this build links, and libwebp's licence, patent grant and authors, each read
// as strict UTF-8 from "<resource>.txt" in the application's data folder. A
// notice that is missing or not UTF-8 reads as the fallback sentence in its
// place only. Reading touches the disk, so callers do it off the GUI thread.

#include <array>
#include <string_view>

#include <QString>

namespace veltrane::direct {

inline constexpr std::string_view noticeUnreadableText = "The notice could not be read from the application bundle.";

struct AcknowledgementNotice {
    QString title;
    QString resource;
    QString text; // empty until read

    friend bool operator==(const AcknowledgementNotice&, const AcknowledgementNotice&) = default;
};

struct AcknowledgementsContent {
    QString introduction;
    std::array<AcknowledgementNotice, 3> notices;

    friend bool operator==(const AcknowledgementsContent&, const AcknowledgementsContent&) = default;

    // The introduction and the titles in order (licence, patent grant,
    // authors), the texts still empty.
    static AcknowledgementsContent titles();
    // The same with every text read from folder.
    static AcknowledgementsContent read(const QString& folder);
};

namespace acknowledgements {

// The text of folder/<resource>.txt, or the fallback sentence.
QString notice(const QString& folder, const QString& resource);

} // namespace acknowledgements

} // namespace veltrane::direct
