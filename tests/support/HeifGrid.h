#pragma once
// A HEIC grid built around one coded tile, for the grid decoding tests.

#include <string>

namespace veltrane::testing {

// A HEIC whose primary item is a grid of columns × rows cells that all name
// one hidden tile item: the primary picture of tileHEIC (one picture, its coded
// data in the file's media data, as heif-enc writes it) with its properties.
// Empty when tileHEIC is not laid out so.
std::string heicGridOfOneTile(const std::string& tileHEIC, int columns, int rows);

} // namespace veltrane::testing
