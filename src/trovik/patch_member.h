#pragma once

#include <cstdint>

#include "trovik/io_stack.h"

// Patch members: the patch header unit (0x200) checks a member's 28-byte patch header and
// moves the file to the stack with the patch unit (0x400), which reads the member as the
// file its patch chain builds, level by level from the base file up, with an MD5 check at
// every step. Written patch members get their header from the patch data.
namespace System_Trovik {

class FileObject;

const UnitTable& RealPatchHeaderUnit();
const UnitTable& RealPatchUnit();

// The patch engine the units call (the patch library's ApplyPatch unless replaced).
using ApplyPatchFunction = bool (*)(const void* patch, uint32_t patchSize, void* target,
                                    uint32_t targetSize, const void* source, uint32_t sourceSize);
void SetApplyPatchFunction(ApplyPatchFunction apply);

// Called after a target was built and checked; none unless set.
using PatchAppliedHook = void (*)(const void* target, uint32_t targetSize, const void* patch,
                                  uint32_t patchSize, const uint8_t* targetMd5);
void SetPatchAppliedHook(PatchAppliedHook hook);

// The source and target MD5s (16 bytes each) of an open patch member whose patch data has
// been read (opened with kFileReadPatchHeader); false for any other file.
bool GetPatchDigests(FileObject* file, uint8_t* sourceMd5, uint8_t* targetMd5);

}  // namespace System_Trovik
