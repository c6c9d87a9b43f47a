#pragma once

// Test-only controls of the platform primitives. Production code never includes this header.

#include <cstdint>

namespace quellar::os::testing {

void SetManualClock(bool active, uint32_t ticksMs, int64_t wallMs);
void SetManualTicks(uint32_t ticksMs);
void SetManualWall(int64_t wallMs);
uint32_t ManualTicks();
int64_t ManualWall();

// Makes PlatformMemory::AvailableMemory report `bytes`; a negative value restores the real figure.
void SetAvailableMemory(int64_t bytes);
// The flags every CpuFeatures made afterwards reports; 0 restores the real (empty) set.
void SetCpuFeatures(uint32_t flags);

// How many semaphores PlatformSemaphore::Create has made in this process.
int32_t SemaphoresCreated();
// Runs `hook` (null: nothing) on the creating thread at the start of every
// PlatformSemaphore::Create, so a test can hold a creator at that point.
void SetBeforeSemaphoreCreate(void (*hook)());

} // namespace quellar::os::testing
