#pragma once
// The recorder of one output bus: writes what the bus plays into an audio file.
// Still to come; a session output creates no recorder yet.

class CAEFileRecorder {
public:
    CAEFileRecorder() = default;
    CAEFileRecorder(const CAEFileRecorder&) = delete;
    CAEFileRecorder& operator=(const CAEFileRecorder&) = delete;
    virtual ~CAEFileRecorder() = default;
};
