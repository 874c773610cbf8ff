// Golden pictures for tests: a capture compared pixel for pixel with a PNG
// kept in the test's folder. On a difference the actual picture
// (NAME.actual.png) and ImageMagick's difference image (NAME.diff.png) are
// written to the output folder and the comparison fails, naming them; with
// TVR_UPDATE_GOLDENS=1 in the environment the golden is rewritten instead
// (review the files before committing them). A contact sheet of a test's
// pictures (ImageMagick montage) is written for a person to look over.
#pragma once

#include "tvr/win/pixels.h"

#include <string>
#include <vector>

namespace tvr::testing {

struct GoldenResult {
    bool same = false;
    std::string message;       // what differs, and where the files are
    std::string actualPath;    // written on a difference or always for the sheet
};

// `golden` is the PNG's path; `outputDir` (made when missing) receives
// NAME.actual.png for every comparison and NAME.diff.png on a difference.
GoldenResult compareWithGolden(const tvr::win::Pixels& actual, const std::string& golden, const std::string& outputDir);

// ImageMagick montage of the pictures, labelled by file name; false with
// `error` set when montage fails or is missing.
bool writeContactSheet(const std::vector<std::string>& pictures, const std::string& sheet, std::string* error);

}  // namespace tvr::testing
