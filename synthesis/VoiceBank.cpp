/*
 * Sets up and moves the voices' read heads, whose positions share the write index's scale, so they
 * must be rebased when that index wraps.
 */
#include "synthesis/VoiceBank.h"

VoiceBank::VoiceBank()
    : readPos{},
      readFrac{},
      fadePos{},
      fadeFrac{},
      fadeMix{},
      fadeStep(0),
      voiceDelay{},
      delayPoint{},
      gainLeft{},
      gainRight{},
      stepWhole{},
      stepPart{},
      stepSlower{},
      periodOf{},
      jumps{},
      stepOf{},
      jumpsBack{} {
    // Steady: a mix below 1 would run a crossfade and block jumps until it ended.
    for (double& mix : fadeMix) mix = 1;
}

void VoiceBank::resetHeads(int32_t writePos) {
    for (int i = 0; i < kMaxVoices; ++i) {
        readFrac[i] = 0;
        fadeFrac[i] = 0;
        // For example, writePos 100 and delay 20 give 45; a negative position gets kHistoryLength
        // added when read.
        readPos[i] = writePos - voiceDelay[i] - kHeadLead;
        fadePos[i] = readPos[i];
        fadeMix[i] = 1.0;
    }
    farHeads = false;
}

void VoiceBank::copyHead(int from, int to) {
    readFrac[to] = readFrac[from];
    readPos[to] = readPos[from];
    fadeFrac[to] = fadeFrac[from];
    fadePos[to] = fadePos[from];
    fadeMix[to] = fadeMix[from];
}

void VoiceBank::rebase(int first) {
    for (int i = first; i < kMaxVoices; ++i) {
        readPos[i] -= kHistoryLength;
        fadePos[i] -= kHistoryLength;
    }
}

void VoiceBank::rebaseInPlace(int32_t voices) {
    rebase();
    // A flag already set skips the scan; renderInPlace rechecks it before reading.
    farHeads = farHeads || anyFar(voices);
}

bool VoiceBank::anyFar(int32_t voices) const {
    bool far = false;
    // Exactly -kHistoryLength is not far: adding one length gives index 0, whose preceding sample
    // is the guard entry.
    for (int32_t i = 0; i < voices; ++i) far |= (readPos[i] < -kHistoryLength) | (fadePos[i] < -kHistoryLength);
    return far;
}

void VoiceBank::setHead(int voice, int32_t pos, double frac, int32_t fadeAt, double fadeAtFrac, double mix) {
    readPos[voice] = pos;
    readFrac[voice] = frac;
    fadePos[voice] = fadeAt;
    fadeFrac[voice] = fadeAtFrac;
    fadeMix[voice] = mix;
    farHeads = farHeads || pos < -kHistoryLength || fadeAt < -kHistoryLength;
}
