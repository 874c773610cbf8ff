// MicroPDF417 row reading and variant identification.
#include "stacked/micropdf417.h"

namespace qdx {

const std::array<MicroPdfVariant, kMicroPdfVariantCount> MicroPdfVariantTable{{
    {1, 14, 7, 8, 0},   {1, 17, 7, 36, 0},  {1, 20, 8, 19, 0},  {1, 11, 7, 1, 8},   {1, 24, 8, 9, 8},
    {1, 28, 8, 25, 8},  {2, 8, 8, 1, 0},    {2, 14, 9, 8, 0},   {2, 17, 10, 36, 0}, {2, 20, 11, 19, 0},
    {2, 11, 9, 1, 8},   {2, 23, 13, 9, 8},  {2, 26, 15, 27, 8}, {3, 6, 12, 1, 0},   {3, 8, 14, 7, 0},
    {3, 10, 16, 15, 0}, {3, 12, 18, 25, 0}, {3, 15, 21, 37, 0}, {3, 26, 32, 1, 8},  {3, 32, 38, 21, 8},
    {3, 20, 26, 1, 16}, {3, 38, 44, 15, 16}, {3, 44, 50, 1, 24}, {4, 6, 12, 1, 0},  {4, 8, 14, 7, 0},
    {4, 10, 16, 15, 0}, {4, 12, 18, 25, 0}, {4, 15, 21, 37, 0}, {4, 26, 32, 1, 8},  {4, 32, 38, 21, 8},
    {4, 20, 26, 1, 16}, {4, 38, 44, 15, 16}, {4, 44, 50, 1, 24}, {4, 4, 8, 47, 24},
}};

std::uint16_t CodePdfMicroDecode() { return 0; }
void MicroPdfReInit() {}
void CodePdfResetScanRows() { MicroPdfReInit(); }

}  // namespace qdx
