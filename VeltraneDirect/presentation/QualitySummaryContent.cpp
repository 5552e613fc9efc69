/*
 * Turns a quality summary into what the badge and the line beside it show. The state picks the
 * symbol, the tone picks the colour and the byte counts make the size line, while the title and
 * the explanation pass through unchanged. `of` joins these parts, and no part reads another's
 * result, so a state and a tone are mapped independently.
 */
#include "VeltraneDirect/presentation/QualitySummaryContent.h"

#include "VeltraneDirect/presentation/ByteCountText.h"
#include "VeltraneDirect/presentation/ColourName.h"
#include "VeltraneDirect/presentation/DisplayNumber.h"
#include "VeltraneDirect/presentation/SymbolName.h"

namespace veltrane::direct {

std::string_view QualitySummaryContent::symbolOf(QualitySummary::State state)
{
    using State = QualitySummary::State;
    // There is no default label, so a compiler that warns about unhandled enumerators can point at
    // a state added without a symbol. A value outside the list falls through to the plain circle.
    switch (state) {
    case State::losslessVerified:
    case State::qualityPassed:
        return symbolName::checkmarkSeal;
    case State::qualityNotVerified:
    case State::alreadyOptimised:
    case State::outputLarger:
        return symbolName::circle;
    case State::qualityFailed:
    case State::unsupported:
    case State::failed:
        return symbolName::xmarkOctagon;
    case State::targetNotMet:
    case State::incompatibleTransparency:
        return symbolName::exclamationmarkTriangle;
    case State::cancelled:
        return symbolName::stopCircle;
    case State::outdated:
        return symbolName::clockArrowCirclepath;
    case State::estimated:
        return symbolName::circleDashed;
    }
    return symbolName::circle;
}

std::string_view QualitySummaryContent::colourOf(QualitySummary::Tone tone)
{
    switch (tone) {
    case QualitySummary::Tone::neutral:
        return colourName::textPrimary;
    case QualitySummary::Tone::success:
        return colourName::success;
    case QualitySummary::Tone::warning:
        return colourName::warning;
    case QualitySummary::Tone::error:
        return colourName::error;
    }
    return colourName::textPrimary;
}

std::optional<std::string> QualitySummaryContent::sizeLineOf(const QualitySummary& summary)
{
    // The source is the divisor of the change below, so a size of 0 gives no line at all, as a
    // missing or negative one does.
    if (!summary.sourceBytes || *summary.sourceBytes <= 0) {
        return std::nullopt;
    }
    const std::int64_t source = *summary.sourceBytes;
    if (!summary.outputBytes) {
        std::string line = "Original " + byteCountText(source);
        if (summary.bestPassingBytes) {
            line += " · smallest passing " + byteCountText(*summary.bestPassingBytes);
        }
        return line;
    }
    // From 5,000,000 to 4,200,000 bytes the change is -800,000 / 5,000,000 = -0.16, a fraction and
    // not yet a percentage; a larger output gives a positive one.
    const std::int64_t output = *summary.outputBytes;
    // In doubles: the difference of two byte counts may not fit a 64-bit integer.
    const double change = (static_cast<double>(output) - static_cast<double>(source)) / static_cast<double>(source);
    std::string line =
        byteCountText(source) + " → " + byteCountText(output) + " · " + displayNumber::signedPercent(change);
    // The original was kept: the encoding it was kept over.
    if (summary.candidateBytes)
        line += " · best encoding " + byteCountText(*summary.candidateBytes);
    return line;
}

QualitySummaryContent QualitySummaryContent::of(const QualitySummary& summary)
{
    return {summary.title, symbolOf(summary.state), colourOf(summary.tone), summary.explanation, sizeLineOf(summary)};
}

} // namespace veltrane::direct
