#include "disc/image/sector_place.h"

#include "sector/edc_ecc.h"
#include "sector/sector_format.h"

namespace {

constexpr uint8_t kForm2Bit = kSubmodeForm2;

}  // namespace

SectorPlace PlaceOf(const uint8_t* sector, int sector_size) {
  switch (sector_size) {
    case int{kUserDataSize}: return {SectorForm::Plain, 0, kUserDataSize};
    case int{kXaSectorSize}:  // the subheader, then the data
      return (sector[2] & kForm2Bit)
                 ? SectorPlace{SectorForm::Form2, kSubheaderSize, kForm2PayloadSize}
                 : SectorPlace{SectorForm::Form1, kSubheaderSize, kUserDataSize};
    case int{kRawSectorSize}:
      switch (ClassifySector(sector)) {
        case SectorKind::Mode1: return {SectorForm::Mode1, kHeaderEnd, kUserDataSize};
        case SectorKind::Mode2Form1:
          return {SectorForm::Form1, kHeaderEnd + kSubheaderSize, kUserDataSize};
        case SectorKind::Mode2Form2:
          return {SectorForm::Form2, kHeaderEnd + kSubheaderSize, kForm2PayloadSize};
        default: return {};
      }
    default: return {};
  }
}

const char* SectorFormName(SectorForm form) {
  switch (form) {
    case SectorForm::Mode1: return "Mode 1";
    case SectorForm::Form1: return "Mode 2 Form 1";
    case SectorForm::Form2: return "Mode 2 Form 2";
    case SectorForm::Plain: return "2048-byte";
    case SectorForm::Unreadable: return "unreadable";
  }
  return "";
}
