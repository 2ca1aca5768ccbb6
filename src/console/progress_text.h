#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// A count of bytes in binary units: "512 B", "1.7 GiB", "118 MiB".
std::string BinaryUnits(double bytes);

// The progress line of a copy that has run for seconds: the share done, the
// bytes done and the total, the rate and the time left; without a total,
// only the bytes done and the rate. stopping adds, after the bytes, that the
// run ends once the copy is done (or, with no total, that it is stopping).
// At most width characters, made of whole fields: where the line is too
// wide, the rate goes first, then the bytes, the time left, the long form
// of the notice and the notice; empty when not even the share done fits.
std::string ProgressText(std::int64_t copied, std::optional<std::int64_t> total, double seconds, bool stopping,
                         std::size_t width);
