// The end-to-end case set shared by the comparison tests and the measuring
// program: which pictures are encoded with which libjpeg options, and the
// references vellox's output is held against.
#ifndef VELLOX_TEST_E2E_CASES_H
#define VELLOX_TEST_E2E_CASES_H

#include <cstdint>
#include <string>
#include <vector>

#include "jpeg_support.h"

namespace vellox_e2e {

using vellox_test::Image;
using vellox_test::Layout;
using vellox_test::Picture;

struct Case {
    Layout layout;
    Picture picture;
    int quality;
    int restart_mcus;  // 0 = none
    int restart_rows;  // 0 = none (used when restart_mcus is 0)
    bool optimize;
    int width, height;
    uint32_t seed;

    std::string name() const;  // unique, usable as a test name
    vellox_test::EncodeOptions options() const;
    // The picture to encode: grey for the grey layout, RGB otherwise.
    Image picture_image() const;
};

// Every layout with every picture kind at sizes from 1 x 1 to 257 x 131,
// most of them not whole MCUs, the encoder options rotating over the cases;
// and every combination of layout, quality, restart interval and Huffman
// table choice on one 100 x 75 picture.
std::vector<Case> all_cases();

// The layouts and picture kinds, in table order.
extern const Layout kLayouts[5];
extern const Picture kPictures[4];

// How close vellox must come to the reference, per channel (grey images use
// `grey`), and the lowest PSNR allowed in any channel.
struct Tolerance {
    int r, g, b, grey;
    double min_psnr;
    double max_grey_bias;  // |mean(vellox - reference)| for grey images
};

// From the figures that measure_e2e prints, each a level or so above the
// largest difference measured (the reasons are given in the .cpp).
Tolerance full_tolerance(const Case &c);
Tolerance reduced_tolerance(const Case &c);

// Empty when `got` lies within `tol` of `want`; otherwise what is wrong,
// naming the worst pixel of every channel.
std::string check_within(const Image &got, const Image &want, const Tolerance &tol);

}  // namespace vellox_e2e

#endif  // VELLOX_TEST_E2E_CASES_H
