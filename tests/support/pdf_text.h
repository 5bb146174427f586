#pragma once
// The text of a PDF file as poppler's pdftotext extracts it (UTF-8, pages separated by form
// feeds). The tool comes from setup (poppler-utils): without it this throws, so a check that
// reads the text fails instead of being skipped.
#include <string>

namespace tark::test {

std::string pdf_text(const std::string& pdf_path);

}  // namespace tark::test
