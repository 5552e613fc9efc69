#pragma once
// A recipe as a file of its own, the way it travels between computers: the
// bytes of the whole file and the name proposed for it in the save panel.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace veltrane::direct {

struct RecipeDocument {
    // The name of a document read from a file that has none.
    static constexpr std::string_view untitled = "Recipe.json";

    std::string data;
    std::string filename;

    friend bool operator==(const RecipeDocument&, const RecipeDocument&) = default;

    // A document read from a file: its contents, or empty data without any;
    // its name, or "Recipe.json" without one. Never fails.
    static RecipeDocument read(std::optional<std::string> contents, std::optional<std::string> name);
    // The encoded recipe, proposed under the recipe's name.
    static RecipeDocument exported(std::string data, std::string_view recipeName);

    // Writes data to file through a temporary file renamed into place, so an
    // earlier file there is either replaced whole or left as it was. Whether the
    // file now holds the document. Safe on any thread.
    [[nodiscard]] bool writeTo(const std::filesystem::path& file) const;
};

namespace recipeDocument {

// The recipe's name and ".json", as one file name in the folder the panel
// shows: "/", NUL and other control characters become "-", a name too long for
// the file system (NAME_MAX bytes with ".json") is cut at a character boundary,
// and a name that is empty, "." or ".." proposes "Recipe.json".
std::string proposedFileName(std::string_view recipeName);

} // namespace recipeDocument

} // namespace veltrane::direct
