#pragma once
// PDF documents of A4 landscape pages, 842 x 595 points, drawn through cairo with TrueType fonts
// embedded as subsets. Every coordinate is in points from the page's top-left corner, x growing to
// the right and y downwards. Text is black and regular; lines are black.
//
// A Document belongs to one thread at a time; separate Documents may be used from separate threads
// at once. Fonts are parsed once per file for the whole process and shared between documents.
//
// Operations that draw (line, text, cell, image) do nothing before the first add_page and after
// write(); text operations do nothing until a font is chosen.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tark::pdf {

inline constexpr double kPageWidth = 842;
inline constexpr double kPageHeight = 595;

enum class HAlign { Left, Center };
enum class VAlign { Top, Middle };

// Pictures decoded for the documents of one job (say the counting and drawing passes of a report
// in two languages), so that an image placed in several of them is read and decoded once. An
// entry stands for a file's content and the box it is drawn in when it is first placed; a file
// changed on disk afterwards is not read again. Use it from one thread at a time.
class ImageCache {
public:
    ImageCache();
    ~ImageCache();
    ImageCache(const ImageCache&) = delete;
    ImageCache& operator=(const ImageCache&) = delete;

    struct Impl;
    Impl& impl() { return *d_; }

private:
    std::unique_ptr<Impl> d_;
};

class Document {
public:
    // File: an ordinary document, written by write(). Discard: a scratch document that measures,
    // splits, registers fonts and reads images exactly like a File one but draws nothing and can't
    // be written, for a pass that only needs to know where things would land.
    enum class Output { File, Discard };

    // Starts a document with no page yet.
    explicit Document(Output output = Output::File);
    ~Document();
    Document(Document&&) noexcept;
    Document& operator=(Document&&) noexcept;
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    // Makes a new page the current page. The line width goes back to cairo's default (2 points);
    // the font and the current position are kept.
    void add_page();
    // Pages added so far.
    int page_count() const;

    // Makes the font in the file `path` (a TrueType file or collection; its first face) choosable
    // as `family`, replacing an earlier font of that family. Returns "" or the reason the file
    // could not be read or used as a font.
    std::string register_font(std::string_view family, const std::string& path);
    // Chooses a registered family at `size` points for later text and measurement. Returns "" or
    // the reason (family not registered, size not positive); the font in use then stays.
    std::string set_font(std::string_view family, double size);

    // Width of the lines drawn afterwards on the current page.
    void set_line_width(double width);
    // A straight line between the two points on the current page.
    void line(double x1, double y1, double x2, double y2);

    // The position from which later text and cells are placed; text and cells do not move it.
    void set_xy(double x, double y);
    double x() const;
    double y() const;

    // Text whose left end is at the current x and whose baseline is at the current y.
    void text(std::string_view s);
    // Text inside a w x h box whose top-left corner is the current position. No border is drawn
    // and text wider than the box runs out of it. Left puts the text's left end on the box's left
    // edge, Center centres its advance width; Top puts the font's ascent line on the box's top,
    // Middle centres the font's ascent-to-descent band vertically.
    void cell(double w, double h, std::string_view s, HAlign ha = HAlign::Left, VAlign va = VAlign::Top);

    // Advance width of `s` in the current font and size; 0 without a font.
    double measure(std::string_view s) const;
    // The word-wrap split of the free function below, measured with the current font and size.
    // Without a font: no lines and an error.
    std::vector<std::string> split_text(std::string_view text, double width, std::string* error = nullptr) const;

    // Draws the JPEG or PNG image in the file `path` stretched to fill the w x h box whose top-left
    // corner is (x, y); the format comes from the file's content. Returns "" or the reason nothing
    // was drawn (missing or unreadable file, not such an image, empty box, no page).
    // A JPEG is carried into the PDF as its own bytes where viewers read it alike; the pixels kept
    // in memory are only as many as the box needs at twice its size in points (a large PNG is
    // scaled down to that), so a photo costs what its box costs.
    std::string image(const std::string& path, double x, double y, double w, double h);
    // Images are then taken from (and kept in) `cache`, which must outlive this document's
    // drawing; null: each image is read and decoded where it is placed.
    void use_image_cache(ImageCache* cache);

    // Closes the current page and writes the whole document to `path`, replacing it through a
    // temporary file in the same directory. Returns "" or the reason. The document is complete
    // afterwards: later drawing is dropped and writing again writes the same content. A document
    // without pages, or a Discard one, is not written.
    std::string write(const std::string& path);

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

// The word-wrap split of `text` into lines no wider than `width`, where `char_width` gives the
// width of one character (one UTF-8 code point; a byte that does not start a valid sequence counts
// as one character):
// - characters are added to the line while the line's width plus the next one's fits (equal fits);
// - a character that does not fit breaks the line at its last blank (U+0020) that is not the line's
//   first character: the part before the blank is a line, the blank is dropped, and the characters
//   after it are taken again; without such a blank the line is kept whole and the character starts
//   the next line; a character wider than `width` on its own is a line by itself;
// - "\n" ends the line and is dropped ("\n\n" gives an empty line), and a "\n" at the very end adds
//   no empty line;
// - an empty text gives no lines and `*error` (when given) says so; otherwise `*error` is cleared.
std::vector<std::string> split_text(std::string_view text, double width,
                                    const std::function<double(std::string_view)>& char_width,
                                    std::string* error = nullptr);

}  // namespace tark::pdf
