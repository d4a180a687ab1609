// The custom operation "Convolution2DTransposeBias" (version 1) of the person
// segmentation model: a transposed 2-D convolution followed by a bias add.
#pragma once

#include "ai/runtime/types.h"

namespace TF {

// The one registration record: prepare and invoke, nothing else set.
ai::runtime::Registration* register_transpose_conv_bias();

}  // namespace TF
