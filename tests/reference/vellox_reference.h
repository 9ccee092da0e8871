// The frozen reference decoder (vellox_reference.cpp): the public operations
// of the decoder as it stood before the speed work, under other names.
#ifndef VELLOX_REFERENCE_H
#define VELLOX_REFERENCE_H

#include "vellox.h"

vellox_status reference_decode_init(vellox_image_desc *desc, vellox_need_bytes_fn *callback,
                                    void *callback_data, uint8_t reduce);
vellox_status reference_decode_mcu(void);
uint8_t reference_data_ended_early(void);

#endif
