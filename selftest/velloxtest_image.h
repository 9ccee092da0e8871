/*
 * The self-test's built-in image: the 256 x 128 baseline JPEG test card
 * (samples/testcard.jpg). Its bytes are kept once in source, in the SelfTest
 * sketch's header (examples/SelfTest/testcard_jpeg.h, written by
 * tools/make_testcard.py); velloxtest_image.cpp points at them.
 */
#ifndef VELLOXTEST_IMAGE_H
#define VELLOXTEST_IMAGE_H

#include <stdint.h>

extern const uint8_t *const jpegdata; /* the whole JPEG file */
extern const uint32_t jpegdataSize;   /* its length in bytes */

#endif
