// The Protracker replayer: four-voice "M.K." modules played from their file bytes, mixed at twice the output rate
// and averaged in pairs into 16-bit stereo frames. Integer code but for the optional low-pass filter; a render
// does no allocation and reads a row by direct index into the cells unpacked when the module was opened.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

inline constexpr uint32_t kModuleHeaderBytes = 1084;  // title, instruments, song length, order table, mark
inline constexpr uint32_t kModulePatternBytes = 1024;
inline constexpr int32_t kModuleRows = 64;
inline constexpr int32_t kModuleVoices = 4;
inline constexpr int32_t kModuleInstruments = 31;
inline constexpr int32_t kModuleFixedShift = 14;  // positions and lengths are 18.14 fixed point

// One cell of a pattern, unpacked once.
struct qzModuleCell {
  uint32_t period = 0;
  uint32_t instrument = 0;
  uint8_t effect = 0;
  uint8_t x = 0;
  uint8_t y = 0;
  uint8_t parameter = 0;
};
static_assert(sizeof(qzModuleCell) == 12);

struct qzModuleInstrument {
  char name[23] = {};
  uint32_t data = 0;  // offset of the sample bytes in the module's file bytes
  uint32_t length = 0, loopStart = 0, loopLength = 0, loopEnd = 0;  // 18.14
  uint32_t finetune = 0;                                            // 0 to 15
  uint32_t volume = 0;                                              // 0 to 64
};

struct qzModuleVoice {
  int32_t instrument = 0;
  int32_t lastInstrument = 0;
  int32_t position = -1;  // 18.14; negative is silent
  int32_t basePeriod = 0;
  int32_t step = 0;
  int32_t offsetMemory = 0;
  int32_t slideSpeed = 0;
  int32_t volume = 0;
  int32_t outputVolume = 0;
  int32_t volumeSlide = 0;
  int32_t pan = 0;
  int32_t finetune = 0;
  int32_t flags = 0;  // kVoiceSkipPitch, kVoiceTonePortamento
  int32_t toneSpeed = 0, toneTarget = 0;
  int32_t currentPeriod = 0;
  int32_t retriggerInterval = 0, cutCounter = 0, delayCounter = 0;
  int32_t arpeggio = 0;
  int32_t notePeriod = 0;
  int32_t vibratoSpeedMemory = 0, vibratoDepth = 0, vibratoSpeed = 0, vibratoPosition = 0;
  int32_t tremoloSpeedMemory = 0, tremoloDepth2 = 0, tremoloSpeed = 0, tremoloPosition = 0;
  int32_t vibratoWaveform = 0, tremoloWaveform = 0;
  int32_t glissando = 0;  // upper four bits: the funk speed
  int32_t funkCounter = 0, funkOffset = 0;
  int32_t pendingInstrument = 0;
  int32_t loopStartRow = 0, loopCount = 0, loopState = 0;
};

inline constexpr int32_t kVoiceSkipPitch = 1;
inline constexpr int32_t kVoiceTonePortamento = 2;

// The replayer state of one module. It owns the file bytes (the funk effect writes into them).
struct qzModule {
  char name[21] = {};
  uint16_t patternCount = 0;
  uint16_t songLength = 0;                                 // held to 1..128
  qzModuleInstrument instruments[kModuleInstruments + 1];  // index 0 stays zero
  qzModuleVoice voices[kModuleVoices];
  uint8_t order[128] = {};
  std::vector<qzModuleCell> cells;  // patterns x 64 rows x 4 voices
  int32_t mixingRate = 0;
  int32_t outputRate = 0;
  // The next row to read; read by the main thread while the audio thread renders.
  std::atomic<uint8_t> songPosition{0};
  std::atomic<uint8_t> row{0};
  uint8_t speed = 6, tempo = 125;
  int32_t samplesPerTick = 0;
  int32_t sampleCounter = 0;
  uint8_t tickCounter = 0, patternDelay = 0, breakRow = 0, filterOn = 0;
  float filterB = 0, filterA = 0;
  float filterMemory[2][4] = {};  // per output channel: stage 1 input, output; stage 2 input, output
  std::vector<uint8_t> bytes;
  // The position a script asked for, applied by the audio thread before its next render.
  std::atomic<bool> pendingFlag{false};
  std::atomic<uint8_t> pendingSongPosition{0};
  std::atomic<uint8_t> pendingRow{0};
};

// The classic tables.
extern const int16_t kModulePeriods[16][36];
extern const uint8_t kModuleVibratoSine[32];
extern const uint8_t kModuleFunk[16];

// The size of the replayer state for these bytes (the fixed part plus patterns x 3072), or 0 when the bytes cannot
// be a module (shorter than the header plus its patterns).
size_t ModuleStateSize(std::span<const uint8_t> bytes);

// Takes the file bytes and sets the state up to play from the start. Returns kOk, or kErrUnknownMusicFormat
// when the bytes fail the size check (nothing past their end is read).
int InitModule(qzModule& m, std::vector<uint8_t> bytes, int32_t outputRate);

// Sets the state up again from the bytes it holds, as after InitModule (a stop that does not keep the position).
void ResetModule(qzModule& m);

// Writes frames output frames: out1 and out2 advance by strideBytes after each written frame. The variant comes
// from ((bits >> 3) x 2 + 2 + channels - 1) mod 8; the engine's is 16 bits, 2 channels (variant 7: one frame per
// pair of mixed samples, out1 left and out2 right). Variants 0 to 3 (bits below 8 or 24) write one frame per mixed
// sample, that is 2 x frames frames: their buffers must hold that many.
void RenderModule(qzModule& m, uint8_t* out1, uint8_t* out2, size_t strideBytes, int32_t frames, int32_t bits,
                  int32_t channels);

// The step (18.14 per mixed sample) of a period at a mixing rate; 0 for periods of 0 and below.
int32_t ModuleStep(int32_t period, int32_t mixingRate);

// Asks the module to continue at song position (value & 255), row 0, from its next render; positions at or past
// the song length play position 0.
void RequestModulePosition(qzModule& m, int32_t value);

// Copies a requested position into the song position and row (the audio thread, before it renders).
void ApplyPendingModulePosition(qzModule& m);

// One tick (tests step the replayer tick by tick through this).
void RunModuleTick(qzModule& m);
