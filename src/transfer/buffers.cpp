// The transfer buffers, shared by the upload and the download: one transfer
// runs at a time, so one pair serves both.
#include "transfer/transfer.h"

char transferBuffer[kTransferPieceSize];
char fileBuffer[kFileBufferSize];
