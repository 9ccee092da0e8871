// The self-test's built-in image: the bytes of the SelfTest sketch's array,
// the one copy of the test card in source (tests/testcard holds it to
// samples/testcard.jpg).
#include "velloxtest_image.h"

#include "../examples/SelfTest/testcard_jpeg.h"

const uint8_t *const jpegdata = testcard_jpeg;
const uint32_t jpegdataSize = testcard_jpeg_size;
