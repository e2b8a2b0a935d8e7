/*
 * Gives gtest a one-line description of a CapturedClip, so a failed comparison shows every field
 * by name.
 */
#pragma once
// Readable gtest output for CapturedClip.

#include <ostream>

#include "winclip/clip.hpp"

namespace quorvel::winclip {

inline void PrintTo(const CapturedClip& c, std::ostream* os) {
    *os << "{kind=\"" << c.kind << "\" text=\"" << c.text << "\" html=\"" << c.html << "\" files=[";
    for (size_t i = 0; i < c.files.size(); ++i) *os << (i ? ", " : "") << '"' << c.files[i] << '"';
    *os << "] image=";
    // Image bytes are shown only as a count, which keeps PNG data out of failure messages.
    if (c.image) {
        *os << c.image->size() << " bytes";
    } else {
        *os << "none";
    }
    *os << " size=" << c.width << "x" << c.height << "}";
}

}  // namespace quorvel::winclip
