#include "VeltraneDirect/presentation/RecipeDocument.h"

#include <utility>

#include <QSaveFile>
#include <QString>

namespace veltrane::direct {

namespace recipeDocument {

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
    return name.toStdString() + ".json";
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
