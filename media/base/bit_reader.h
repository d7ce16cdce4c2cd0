// unaBitReader_abstract and unaBitReader_stream: readers of bits and bytes, most significant
// first, from a sub-buffer that a descendant refills on demand.
//
// The position is counted in bits since the last restart (bitOfs). Every byte the reader
// passes can be copied into an outside buffer, the out-fill; its capacity is given with it and
// the reader never writes past it: bytes beyond it are dropped and outfillOverflow() turns
// true until the buffer is set again.
//
// unaBitReader_stream reads bytes written to its own unaMemoryStream (1000 ms lock time-out),
// refilling the sub-buffer in blocks of up to 131072 bytes; needMoreData is the hook through
// which a descendant fetches more.
//
// Ownership: the reader owns its sub-buffer when it allocated it (sbAlloc) and its stream; the
// out-fill buffer and a buffer given to sbAssign belong to the caller and must outlive their
// use. Thread safety: one thread at a time; only write() may come from another thread.
#ifndef TALIQ_MEDIA_BASE_BIT_READER_H_
#define TALIQ_MEDIA_BASE_BIT_READER_H_

#include <cstdint>

#include "media/base/memory_stream.h"
#include "media/base/object.h"

namespace taliq::media {

class unaBitReader_abstract : public unaObject {
 public:
  ~unaBitReader_abstract() override;

  // True when fewer than `numBits` bits are available (the property isEOF asks for one bit).
  virtual bool eof(int32_t numBits) = 0;
  bool isEOF() { return eof(1); }

  // The next `numBits` bits (1..32) as an unsigned value, most significant first; 0 without
  // reading anything when numBits is out of range or fewer bits are available.
  uint32_t nextBits(int32_t numBits);
  // Finishes a partly read byte, fetches what the sub-buffer lacks (keeping its unread rest),
  // then copies up to `numBytes` bytes into `buf` (nullptr: passes them only) and passes over
  // them. Returns the bytes passed.
  int32_t readBytes(int32_t numBytes, void* buf);
  // Passes over `numBytes` bytes; stops where the data ends. Inside a byte, 4 bytes or less
  // move by whole bytes' worth of bits (the bit position within the byte stays); more finish
  // the byte and pass numBytes - 1 further ones.
  void skipBytes(int32_t numBytes);
  // Passes over the rest of a partly read byte.
  void skipToByte();
  // Moves the bit position by `delta`; a forward move reads. Stepping back within the current byte
  // leaves the byte index alone; stepping back across bytes still held in the sub-buffer moves it
  // back too and takes those bytes out of the out-fill. A move beyond the sub-buffer's start stops
  // there.
  void moveBitOfs(int64_t delta);

  // Sets the out-fill buffer of `capacity` bytes, restarts its offset at 0 and turns the
  // out-fill on exactly when `buf` is set.
  void setOutfillBuf(void* buf, int32_t capacity);
  void resetOutfillBuf() { setOutfillBuf(f_outfillBuf, f_outfillCapacity); }
  bool outfill() const { return f_outfill; }
  // On only while a buffer is set.
  void setOutfill(bool on) { f_outfill = on && f_outfillBuf != nullptr; }
  // Bytes copied (or, past the capacity, counted) since the buffer was set.
  int32_t outfillOfs() const { return f_outfillOfs; }
  bool outfillOverflow() const { return f_outfillOfs > f_outfillCapacity; }

  int32_t bytesLeft() const { return sbLeft(); }
  int64_t bitOfs() const { return f_bitOfs; }

  // Clears the position, frees an owned sub-buffer and restarts the out-fill offset.
  void restart() { doRestart(); }

  // Fetches up to `size` more bytes into the sub-buffer (size <= 0: the descendant's block),
  // keeping the unread rest at its start when `keep` is set. Returns the bytes fetched.
  virtual int32_t readSubBuf(int32_t size, bool keep) = 0;

 protected:
  unaBitReader_abstract() = default;

  virtual void doRestart();

  // Reads from `data` (not owned) from now on, freeing an owned sub-buffer first.
  void sbAssign(const void* data, int32_t size);
  // Gives the reader an owned sub-buffer of `size` bytes; with `keep` the unread rest of the
  // old one comes first (size must leave room for it) and the index goes to 0. Returns where
  // new bytes go.
  uint8_t* sbAlloc(int32_t size, bool keep);
  // Cuts the sub-buffer's valid length to `size` (never grows it).
  void sbSetSize(int32_t size);
  // Byte `index` of the sub-buffer; -2: the current byte, -1: the last byte; -1 when none.
  int32_t sbAt(int32_t index) const;
  // Unread bytes in the sub-buffer, a partly read byte included.
  int32_t sbLeft() const { return f_sbSize > f_sbOfs ? f_sbSize - f_sbOfs : 0; }
  // Copies `count` bytes from the current byte on into the out-fill, within its capacity.
  void pushOutfill(int32_t count);

 private:
  void freeSubBuf();

  int64_t f_bitOfs = 0;
  const uint8_t* f_sb = nullptr;
  bool f_sbAllocated = false;
  int32_t f_sbSize = 0;
  int32_t f_sbOfs = 0;
  bool f_outfill = false;
  int32_t f_outfillOfs = 0;
  uint8_t* f_outfillBuf = nullptr;
  int32_t f_outfillCapacity = 0;
};

class unaBitReader_stream : public unaBitReader_abstract {
 public:
  static constexpr int32_t kBlockSize = 131072;

  unaBitReader_stream();
  ~unaBitReader_stream() override;

  // Appends bytes to the stream; returns the bytes written.
  int32_t write(const void* data, int32_t size) { return f_stream.write(data, size); }

  bool eof(int32_t numBits) override;
  int32_t readSubBuf(int32_t size, bool keep) override;

 protected:
  void doRestart() override;
  // Called when `size` more bytes are wanted; a descendant that can fetch data writes them.
  virtual void needMoreData(int32_t size);

  unaMemoryStream f_stream{1000};
};

}  // namespace taliq::media

#endif  // TALIQ_MEDIA_BASE_BIT_READER_H_
