// The frozen copy of the decoder (vellox_frozen.cpp, made by freeze.sh): the
// five public operations of vellox.h under other names, with the same types
// and the same meaning, and state of their own beside the library's.
#ifndef VELLOX_FROZEN_H
#define VELLOX_FROZEN_H

#include "vellox.h"

vellox_status frozen_decode_init(vellox_image_desc *desc, vellox_need_bytes_fn *callback,
                                 void *callback_data, uint8_t options);
vellox_status frozen_decode_mcu(void);
vellox_status frozen_skip_mcu(void);
uint8_t frozen_data_ended_early(void);
uint32_t frozen_input_position(void);

#endif
