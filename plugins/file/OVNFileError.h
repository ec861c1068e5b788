#pragma once

// File error codes carried as the message of failed answers; the numbering is the one the
// script side of the file API expects (7 and 8 are not used).
enum OVNFileError : int {
  OVNFileErrorNotFound = 1,
  OVNFileErrorSecurity = 2,
  OVNFileErrorAbort = 3,
  OVNFileErrorNotReadable = 4,
  OVNFileErrorEncoding = 5,
  OVNFileErrorNoModificationAllowed = 6,
  OVNFileErrorInvalidModification = 9,
  OVNFileErrorQuotaExceeded = 10,
  OVNFileErrorTypeMismatch = 11,
  OVNFileErrorPathExists = 12,
};
