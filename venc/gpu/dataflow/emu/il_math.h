#pragma once
// The value types of the dataflow kernels and the few kernel-language operations their CPU
// forms need, all on 32-bit floats so that a CPU form computes what the kernel text computes.
#include <cmath>

namespace orx::dataflow {

struct float2 {
  float x, y;
  constexpr float2() : x(0), y(0) {}
  constexpr float2(float vx, float vy) : x(vx), y(vy) {}
  constexpr explicit float2(float v) : x(v), y(v) {}
};

// Four 32-bit floats: the constants of every dataflow kernel and the values of the CPU forms.
struct float4 {
  float x, y, z, w;
  constexpr float4() : x(0), y(0), z(0), w(0) {}
  constexpr float4(float vx, float vy, float vz, float vw) : x(vx), y(vy), z(vz), w(vw) {}
  constexpr explicit float4(float v) : x(v), y(v), z(v), w(v) {}
};

inline float2 operator+(float2 a, float2 b) { return {a.x + b.x, a.y + b.y}; }
inline float2 operator-(float2 a, float2 b) { return {a.x - b.x, a.y - b.y}; }
inline float2 operator*(float2 a, float s) { return {a.x * s, a.y * s}; }
inline float2 operator/(float2 a, float s) { return {a.x / s, a.y / s}; }
inline float2 operator+(float2 a, float s) { return {a.x + s, a.y + s}; }

inline float4 operator+(float4 a, float4 b) { return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w}; }
inline float4 operator-(float4 a, float4 b) { return {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w}; }
inline float4 operator*(float4 a, float s) { return {a.x * s, a.y * s, a.z * s, a.w * s}; }
inline float4 operator/(float4 a, float s) { return {a.x / s, a.y / s, a.z / s, a.w / s}; }
inline float4 operator+(float4 a, float s) { return {a.x + s, a.y + s, a.z + s, a.w + s}; }

// The kernel language's round toward minus infinity, per component.
inline float IlRound(float v) { return std::floor(v); }
inline float2 IlRound(float2 v) { return {std::floor(v.x), std::floor(v.y)}; }
inline float4 IlRound(float4 v) { return {std::floor(v.x), std::floor(v.y), std::floor(v.z), std::floor(v.w)}; }

// The fraction v - floor(v), in 0..1 also for negative v.
inline float IlFrc(float v) { return v - std::floor(v); }
inline float2 IlFrc(float2 v) { return {IlFrc(v.x), IlFrc(v.y)}; }
inline float4 IlFrc(float4 v) { return {IlFrc(v.x), IlFrc(v.y), IlFrc(v.z), IlFrc(v.w)}; }

inline float2 IlAbs(float2 v) { return {std::fabs(v.x), std::fabs(v.y)}; }
inline float4 IlAbs(float4 v) { return {std::fabs(v.x), std::fabs(v.y), std::fabs(v.z), std::fabs(v.w)}; }

// The four products summed in double and rounded to float once, as the kernel language's dp4.
inline float IlDp4(float4 a, float4 b) {
  double sum = static_cast<double>(a.x) * b.x;
  sum += static_cast<double>(a.y) * b.y;
  sum += static_cast<double>(a.z) * b.z;
  sum += static_cast<double>(a.w) * b.w;
  return static_cast<float>(sum);
}

inline float IlClamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }
inline float2 IlClamp(float2 v, float2 lo, float2 hi) { return {IlClamp(v.x, lo.x, hi.x), IlClamp(v.y, lo.y, hi.y)}; }
inline float4 IlClamp(float4 v, float4 lo, float4 hi) {
  return {IlClamp(v.x, lo.x, hi.x), IlClamp(v.y, lo.y, hi.y), IlClamp(v.z, lo.z, hi.z), IlClamp(v.w, lo.w, hi.w)};
}

}  // namespace orx::dataflow
