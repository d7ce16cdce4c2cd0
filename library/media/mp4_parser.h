// TMP4Parser: walker of the box ("atom") tree of an MP4 or QuickTime-format file, reporting
// the video's width, height and duration and the first audio track's channels, sample size
// and sample rate. The boxes it reads (parents, sample entries, "mvhd", "tkhd", "uuid",
// "avc1" and "mdat") become `tatom`s in a tree kept until the next read; every other box is
// stepped over without being kept.
//
// The walk is bounded: a box that overruns its parent or the file, a box under 8 bytes,
// parents nested more than 16 deep, more than 1,000,000 boxes walked or 10,000 kept, or a
// stream error stop it in PARSER_ERROR with the values found so far. Box readers read only the
// bytes they use (at most 4,096 for "uuid"), so memory stays small whatever the file holds.
//
// Thread safety: one object per thread; the object may be reused for any number of files.
#ifndef TALIQ_LIBRARY_MEDIA_MP4_PARSER_H_
#define TALIQ_LIBRARY_MEDIA_MP4_PARSER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "library/media/media_file.h"

namespace taliq {

enum class tatomtype {
  at_ftyp, at_moov, at_mdat, at_pdin, at_moof, at_mfhd, at_traf, at_tfhd, at_trun, at_mfra,
  at_tfra, at_mfro, at_free, at_skip, at_uuid, at_mvhd, at_iods, at_drm, at_trak, at_tkhd,
  at_tref, at_mdia, at_tapt, at_clef, at_prof, at_enof, at_mdhd, at_minf, at_hdlr, at_vmhd,
  at_smhd, at_hmdh, at_gmhd, at_dinf, at_url, at_urn, at_dref, at_stbl, at_stts, at_ctts,
  at_stsd, at_stsz, at_stz2, at_stsc, at_stco, at_co64, at_stss, at_stsh, at_stdp, at_padb,
  at_sdtp, at_sbgp, at_stps, at_edts, at_elst, at_udta, at_meta, at_mvex, at_mehd, at_trex,
  at_stsl, at_subs, at_xml, at_bxml, at_iloc, at_pitm, at_ipro, at_infe, at_iinf, at_sinf,
  at_frma, at_imif, at_schm, at_schi, at_skcr, at_user, at_key, at_iviv, at_righ, at_name,
  at_priv, at_iKMS, at_iSFM, at_IKEY, at_hint, at_dpnd, at_ipir, at_mpod, at_sync, at_chap,
  at_ipmc, at_tims, at_tsro, at_snro, at_srpp, at_hnti, at_rtp, at_snp, at_hinf, at_trpy,
  at_nump, at_tpyl, at_totl, at_npck, at_maxr, at_dmed, at_dimm, at_drep, at_tmin, at_tmax,
  at_pmax, at_dmax, at_payt, at_drms, at_drmi, at_alac, at_mp4a, at_mp4s, at_mp4v, at_avc1,
  at_avcp, at_text, at_jpeg, at_tx3g, at_srtp, at_enca, at_encv, at_enct, at_encs, at_samr,
  at_sawb, at_sawp, at_s263, at_sevc, at_sqcp, at_ssmv, at_tmcd, at_avcC, at_damr, at_d263,
  at_dawp, at_devc, at_dqcp, at_dsmv, at_bitr, at_btrt, at_m4ds, at_ftab, at_cprt, at_titl,
  at_auth, at_perf, at_gnre, at_dscp, at_albm, at_yrrc, at_rtng, at_clsf, at_kywd, at_loci,
  at_ID32, at_ilst, at_____, at_mean, at_esds, at_data, at_gsst, at_gstd, at_gssd, at_gspu,
  at_gspm, at_gshh, at_ctoo, at_unknown
};

enum class tatomBoxType { SIMPLE_ATOM, CHILD_ATOM, PARENT_ATOM, DUAL_STATE_ATOM, VERSIONED_ATOM };

enum class tparserState { PARSER_PROCESSING, PARSER_ERROR, PARSER_COMPLETE };

// The box type of a four-character header text; at_unknown for every text not mapped.
tatomtype assignType(std::string_view header);
tatomBoxType HeadertoBoxType(tatomtype type);

// One box of the tree; owns its children.
class tatom {
 public:
  // Makes a box and, with a parent, adds it to the parent's children (the parent owns it).
  static tatom* create(std::string_view header, uint32_t size, tatom* parent,
                       std::vector<std::unique_ptr<tatom>>& top_level);

  tatom* mparent = nullptr;
  uint32_t msize = 0;
  tatomtype mtype = tatomtype::at_unknown;
  std::vector<std::unique_ptr<tatom>> mchilds;
  tatomBoxType mboxtype = tatomBoxType::CHILD_ATOM;
};

class TMP4Parser {
 public:
  // Reads the file; the results are fwidth, fheight, fduration and the audio fields.
  void readFile(const std::string& path);

  tparserState getCurrentState() const { return fcurrentState; }
  void setCurrentState(tparserState state) { fcurrentState = state; }
  void Error(std::string_view message);

  // The kept top-level boxes of the last read.
  const std::vector<std::unique_ptr<tatom>>& atoms() const { return atoms_; }

  tparserState fcurrentState = tparserState::PARSER_PROCESSING;
  uint32_t faudiosamplingRate = 0;
  uint32_t fAudioChannels = 0;
  uint32_t fsample_bytes_per_sample = 0;
  bool hasMDAT = false;
  uint32_t fwidth = 0;
  uint32_t fheight = 0;
  // Whole seconds.
  uint32_t fduration = 0;
  bool faudioFound = false;

 private:
  void freeAtoms();
  void readAtom(MediaFile& file, tatom* parent, int64_t size, int depth);
  void read_mvhd(MediaFile& file, int64_t length);
  void read_tkhd(MediaFile& file, int64_t length);
  void read_avc1(MediaFile& file, int64_t length);
  void read_uuid(MediaFile& file, int64_t length);

  std::vector<std::unique_ptr<tatom>> atoms_;
  // Boxes walked and kept in the current read.
  int64_t walked_ = 0;
  size_t kept_ = 0;
};

}  // namespace taliq

#endif  // TALIQ_LIBRARY_MEDIA_MP4_PARSER_H_
