#include "VeltraneDirect/presentation/RecipeDocument.h"

#include <climits>
#include <utility>

#include <QSaveFile>
#include <QString>
#include <QTextBoundaryFinder>

namespace veltrane::direct {

namespace recipeDocument {

namespace {

constexpr std::string_view extension = ".json";

// The longest start of the name, in whole characters, whose UTF-8 takes at most
// budget bytes; in code points where even its first character is longer.
std::string cutToFit(const QString& name, std::size_t budget)
{
    const auto cut = [&](QTextBoundaryFinder::BoundaryType type) {
        QTextBoundaryFinder boundaries(type, name);
        std::size_t bytes = 0;
        qsizetype end = 0;
        for (qsizetype next = boundaries.toNextBoundary(); next > 0; next = boundaries.toNextBoundary()) {
            bytes += static_cast<std::size_t>(QStringView(name).mid(end, next - end).toUtf8().size());
            if (bytes > budget)
                break;
            end = next;
        }
        return name.left(end).toStdString();
    };
    std::string whole = cut(QTextBoundaryFinder::Grapheme);
    if (whole.empty()) {
        // One character longer than the budget: its code points, as many as fit.
        std::string points;
        for (const char32_t point : name.toUcs4()) {
            const std::string encoded = QString::fromUcs4(&point, 1).toStdString();
            if (points.size() + encoded.size() > budget)
                break;
            points += encoded;
        }
        whole = std::move(points);
    }
    return whole;
}

} // namespace

std::string proposedFileName(std::string_view recipeName)
{
    if (recipeName.empty() || recipeName == "." || recipeName == "..")
        return std::string(RecipeDocument::untitled);
    // A separator would make the name a path into another folder; a control
    // character has no place in a file name the user reads.
    QString name = QString::fromUtf8(recipeName.data(), static_cast<qsizetype>(recipeName.size()));
    for (QChar& character : name)
        if (character == QLatin1Char('/') || character.category() == QChar::Other_Control)
            character = QLatin1Char('-');
    std::string proposed = name.toStdString();
    if (proposed.size() + extension.size() > NAME_MAX)
        proposed = cutToFit(name, NAME_MAX - extension.size());
    return proposed + std::string(extension);
}

} // namespace recipeDocument

RecipeDocument RecipeDocument::read(std::optional<std::string> contents, std::optional<std::string> name)
{
    return RecipeDocument{std::move(contents).value_or(std::string()),
                          name ? std::move(*name) : std::string(untitled)};
}

RecipeDocument RecipeDocument::exported(std::string data, std::string_view recipeName)
{
    return RecipeDocument{std::move(data), recipeDocument::proposedFileName(recipeName)};
}

bool RecipeDocument::writeTo(const std::filesystem::path& file) const
{
    QSaveFile saved(QString::fromStdString(file.string()));
    if (!saved.open(QIODevice::WriteOnly))
        return false;
    if (saved.write(data.data(), static_cast<qint64>(data.size())) != static_cast<qint64>(data.size())) {
        saved.cancelWriting();
        return false;
    }
    return saved.commit();
}

} // namespace veltrane::direct
