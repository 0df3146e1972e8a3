#pragma once
// The values a scale reading returns that are not weights. Every model and
// every caller that tells a weight from a status uses these names.
//
// Plain constants; usable from any thread.
namespace zevo {

// No weight: an empty or unusable answer, or a status without a weight.
inline constexpr double kPesoNenhum = 0;
// Unstable: the scale reports movement, or repeated readings disagree; also
// the starting value while waiting for a settled weight.
inline constexpr double kPesoInstavel = -1;
// The weight on the plate is below zero.
inline constexpr double kPesoNegativo = -2;
// The reading failed: an error while reading, nothing received in time, or
// an answer the model rejects.
inline constexpr double kPesoFalha = -9;
// The scale is overloaded.
inline constexpr double kPesoSobrecarga = -10;

// Whether Peso is a weight in kilograms (above zero) rather than one of the
// values above.
inline constexpr bool PesoReal(double Peso) { return Peso > 0; }

}  // namespace zevo
