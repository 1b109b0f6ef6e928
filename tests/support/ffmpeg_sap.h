// The command line of an ffmpeg peer that announces one 48 kHz stereo tone
// by SAP and sends it to `group`:5004.
#pragma once

#include <string>
#include <vector>

namespace testbed {

// `codec` is ffmpeg's encoder name ("pcm_s24be", "pcm_s16be"); the title is
// the session name the listeners see; `loglevel` is what the peer writes to
// its output, shown when a test fails.
inline std::vector<std::string> ffmpeg_sap_announcer(const std::string& title, const std::string& group,
                                                     const std::string& codec, const std::string& loglevel = "error") {
  return {"ffmpeg",
          "-hide_banner",
          "-nostdin",
          "-loglevel",
          loglevel,
          "-re",
          "-f",
          "lavfi",
          "-i",
          "sine=frequency=1000:sample_rate=48000:samples_per_frame=48",
          "-ac",
          "2",
          "-c:a",
          codec,
          "-metadata",
          "title=" + title,
          "-f",
          "sap",
          "sap://" + group + ":5004?announce_addr=239.255.255.255&announce_port=9875&ttl=1&same_port=1"};
}

}  // namespace testbed
