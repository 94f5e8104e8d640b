#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumbra::settings {

// The program's persistent settings and their file, conf.ini: six "key=value" lines in the
// ANSI code page, CR LF after each. The object is used on the UI thread only; other threads get
// the display name and receive folder through a SharedText.
//
// Setting a property does not save; only save_setings() writes the file.
class Tconfig {
 public:
  // Sets the defaults, then reads fileName (load_setings). Throws port::IoError when the file
  // cannot be read and port::ConversionError for a bad integer value.
  explicit Tconfig(std::string fileName);

  // The defaults alone, nothing read: what the program carries on with when loading failed.
  static Tconfig withDefaults(std::string fileName);

  // The logon name of the user the program runs as, or "Unknown".
  static std::string GetUserFromWindows();

  // Reads the file and applies every line through prop_write, in file order.
  void load_setings();
  // Applies one line ("key=value") to the fields; unknown keys are ignored.
  void prop_write(std::string_view prop);
  // Writes the six lines. The new file replaces the old one only once it is whole on disk:
  // a failure raises port::IoError and leaves the previous file as it was.
  void save_setings() const;

  const std::string& Name() const { return fname; }
  void setName(std::string value) { fname = std::move(value); }
  bool ontop() const { return fontop; }
  void setOntop(bool value) { fontop = value; }
  int32_t minimized() const { return fminimized; }
  void setMinimized(int32_t value) { fminimized = value; }
  const std::string& path() const { return fpath; }
  void setPath(std::string value) { fpath = std::move(value); }
  int32_t formtop() const { return fformtop; }
  void setFormtop(int32_t value) { fformtop = value; }
  int32_t formleft() const { return fformleft; }
  void setFormleft(int32_t value) { fformleft = value; }

  const std::string& fileName() const { return ffileName; }

  // The file's bytes as save_setings writes them.
  std::string serialize() const;

 private:
  struct DefaultsOnly {};
  Tconfig(std::string fileName, DefaultsOnly);

  std::string fname;
  bool fontop = true;
  int32_t fminimized = 1;
  std::string fpath;
  int32_t fformtop = 0;
  int32_t fformleft = 0;
  std::string ffileName;
};

// The default receive folder: "Lumbra" in the user's home folder.
std::string defaultReceiveFolder();

// Where conf.ini lives: beside the executable when that folder can be written, else
// $XDG_CONFIG_HOME/lumbra/conf.ini (default ~/.config/lumbra/conf.ini).
std::string configFilePath();
// The same for a given program folder.
std::string configFilePath(const std::string& programFolder);

// Creates fileName empty (and its folder) when it does not exist; throws port::IoError.
void createEmptyIfMissing(const std::string& fileName);

// The lines of a conf.ini: LF or CR LF ends a line, a lone CR is dropped, Ctrl-Z where a line
// would begin ends the file and inside a line cuts the rest of that line. Bytes in, bytes out.
std::vector<std::string> splitConfLines(std::string_view bytes);

// An integer as conf.ini writes it and a little more: leading blanks, one sign, decimal digits
// or "$", "x", "X", "0x", "0X" and hexadecimal digits; 32 bits; hexadecimal as two's
// complement. Nothing else is accepted.
std::optional<int32_t> parseInteger(std::string_view text);

}  // namespace lumbra::settings
