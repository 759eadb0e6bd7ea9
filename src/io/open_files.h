// The files that streams of this process hold open, by identity, and the
// scratch files among them.  Internal to the I/O layer.
#pragma once

#include "io/file_identity.h"

bool IsOpenInProcess(const FileId& id);
void NoteOpen(const FileId& id);
void NoteClosed(const FileId& id);
bool IsScratchFile(const FileId& id);
// What MarkScratchFile and ForgetScratchFile(s) of file_stream.h do.
void NoteScratch(const FileId& id);
void ForgetScratch(const FileId& id);
void ForgetAllScratch();
