#pragma once

// Dot products for embedding vectors in 64-bit floats. The sums run in fixed lanes added up in a
// fixed order, so a result does not depend on the machine's vector width or on which vector
// comes first.

#include <cstddef>

namespace zentova::memory {

// Products of 32-bit components taken exactly in 64 bits.
double dot_f32(const float* a, const float* b, std::size_t n);
double dot_f64(const double* a, const double* b, std::size_t n);
// w[k] += c * x[k].
void add_scaled(double* w, double c, const double* x, std::size_t n);

// dot_f32 without the machine's vector instructions; the same bits.
double dot_f32_portable(const float* a, const float* b, std::size_t n);

}  // namespace zentova::memory
