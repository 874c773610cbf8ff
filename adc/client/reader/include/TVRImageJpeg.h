// TVR_ImageSpecToJpeg, exported by K7PKWALPH: an imager image record (the
// 28-byte header of TVR_IMAGE_SPEC and its rows) to a greyscale JPEG in
// memory or in a file.
//
//   int TVR_ImageSpecToJpeg(const void* source, DWORD sourceSize, void* target,
//                           DWORD* targetSize, DWORD flags, int quality);
//
// source: the record in memory (TVR_JPEG_SOURCE_MEMORY) or the wide name of
// a file holding it. target: a memory block (TVR_JPEG_TARGET_MEMORY), whose
// capacity *targetSize gives, or the wide name of the output file. On return
// *targetSize is the JPEG's size. quality: 0..100.
// Result: 0, a TVR_JPEG_E_* code, or the JPEG library's message code after
// a fatal error (JERR_INPUT_EOF, JERR_FILE_WRITE, TVR_JPEG_E_BIT_DEPTH, ...).
#pragma once

#include "tvr/platform/types.h"

inline constexpr DWORD TVR_JPEG_SOURCE_MEMORY = 0x1;
inline constexpr DWORD TVR_JPEG_TARGET_MEMORY = 0x4;

inline constexpr int TVR_JPEG_OK = 0;
inline constexpr int TVR_JPEG_E_LIBRARY = -1;       // a fatal library error without a code
inline constexpr int TVR_JPEG_E_SOURCE_OPEN = -2;
inline constexpr int TVR_JPEG_E_NULL_SOURCE = -3;
inline constexpr int TVR_JPEG_E_TARGET_OPEN = -4;   // also a memory target without its capacity
inline constexpr int TVR_JPEG_E_NULL_TARGET = -5;

// The library add-on messages of the image reader.
inline constexpr int TVR_JPEG_E_BIT_DEPTH = 1001;   // "Only 8- and 24-bit BMP files are supported"
inline constexpr int TVR_JPEG_T_24BIT = 1002;
inline constexpr int TVR_JPEG_T_8BIT = 1003;

using ImageSpecToJpegFn = int (*)(const void* source, DWORD sourceSize, void* target, DWORD* targetSize,
                                  DWORD flags, int quality);
inline constexpr char kImageSpecToJpegExport[] = "TVR_ImageSpecToJpeg";
