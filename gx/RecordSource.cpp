/*
 * Both functions only read and write this one file-local pointer.
 */
#include "gx/RecordSource.h"

namespace {
RecordSource* registered = nullptr;
}

RecordSource* getRecordSource() { return registered; }

void setRecordSource(RecordSource* source) { registered = source; }
