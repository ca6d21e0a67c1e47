// bsdsocket.library's settings: where the library reports its error numbers.
#include "aros/bsdsocket.h"
#include "aros/standin/socket_errno.h"

namespace aros {
namespace {

// Applies one tag; false when the library does not know it.
bool apply_tag(const TagItem& tag) {
  switch (tag.ti_Tag) {
    case SBTM_GETREF(SBTC_HERRNOLONGPTR):
      if (tag.ti_Data == 0) return false;  // nowhere to put the answer
      *reinterpret_cast<IPTR*>(tag.ti_Data) = reinterpret_cast<IPTR>(socket_errno::herrno_ptr());
      return true;
    case SBTM_SETVAL(SBTC_ERRNOLONGPTR):
      socket_errno::point_errno(reinterpret_cast<LONG*>(tag.ti_Data));
      return true;
    case SBTM_SETVAL(SBTC_HERRNOLONGPTR):
      socket_errno::point_herrno(reinterpret_cast<LONG*>(tag.ti_Data));
      return true;
    default:
      return false;
  }
}

}  // namespace

ULONG SocketBaseTagList(const TagItem* tags) {
  if (tags == nullptr) return 0;
  for (ULONG index = 1; tags->ti_Tag != TAG_END; tags++, index++)
    if (!apply_tag(*tags)) return index;
  return 0;
}

}  // namespace aros
