#pragma once

// The C interface of the image module (zentova-image.so), which the main program opens with
// dlopen on the first image operation, so the image library and its many dependencies are
// loaded only by the runs that need them.

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZENTOVA_IMAGE_MODULE_ABI_VERSION 1

// Returns ZENTOVA_IMAGE_MODULE_ABI_VERSION.
typedef int (*zentova_image_abi_version_fn)(void);

// Re-encodes an image as JPEG (see recompress_to_jpeg). Returns 1 with a buffer in *out (free it
// with the module's free function), or 0 when the bytes could not be decoded.
typedef int (*zentova_image_recompress_to_jpeg_fn)(const unsigned char* data, size_t size,
                                                   size_t max_bytes, unsigned char** out,
                                                   size_t* out_size);

typedef void (*zentova_image_free_fn)(unsigned char* buffer);

#ifdef __cplusplus
}
#endif
