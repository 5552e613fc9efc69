/*
 * Builds the acknowledgements in two steps: a fixed skeleton of introduction and titled entries,
 * then the text of each entry read from disk under its resource name. Each way a read can fail
 * ends in the same fallback sentence, so one bad notice leaves the others intact.
 */
#include "VeltraneDirect/presentation/AcknowledgementsContent.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>

#include "VeltraneWebP/LibWebPEncoder.h"

namespace veltrane::direct {

namespace {

// The notices are a few kilobytes; anything far larger is not one of them.
constexpr qint64 largestNotice = 1 << 20;

QString fallback()
{
    return QString::fromUtf8(noticeUnreadableText.data(), static_cast<qsizetype>(noticeUnreadableText.size()));
}

} // namespace

AcknowledgementsContent AcknowledgementsContent::titles()
{
    return {QStringLiteral("Veltrane includes libwebp ") + QString::fromStdString(LibWebPEncoder::libraryVersion()) +
                QStringLiteral(", which is used for WebP encoding. Its licence, patent grant and authors are "
                               "reproduced below."),
            {{{QStringLiteral("libwebp — licence (BSD-3-Clause)"), QStringLiteral("libwebp-COPYING"), {}},
              {QStringLiteral("libwebp — additional patent grant"), QStringLiteral("libwebp-PATENTS"), {}},
              {QStringLiteral("libwebp — authors"), QStringLiteral("libwebp-AUTHORS"), {}}}}};
}

AcknowledgementsContent AcknowledgementsContent::read(const QString& folder)
{
    AcknowledgementsContent content = titles();
    for (AcknowledgementNotice& notice : content.notices) {
        notice.text = acknowledgements::notice(folder, notice.resource);
    }
    return content;
}

namespace acknowledgements {

QString notice(const QString& folder, const QString& resource)
{
    QFile file(QDir(folder).filePath(resource + QStringLiteral(".txt")));
    if (!file.open(QIODevice::ReadOnly)) {
        return fallback();
    }
    // Asks for one byte beyond the limit, so a file of exactly 1048576 bytes passes while a larger
    // one is recognised without loading the rest of it.
    const QByteArray bytes = file.read(largestNotice + 1);
    // A failed read can return few or no bytes, so the error state is checked as well. An empty
    // file passes and gives an empty text.
    if (file.error() != QFileDevice::NoError || bytes.size() > largestNotice) {
        return fallback();
    }
    // Stateless, so a sequence cut off at the end is an error rather than held back.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The conversion runs when the result becomes a QString, so the type must stay spelled out and
    // hasError can only be asked afterwards.
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        return fallback();
    }
    return text;
}

} // namespace acknowledgements

} // namespace veltrane::direct
