#include "run_filesel.hpp"

#include <system_error>

#include "lib_audio_file/file.hpp"

namespace Run_filesel {

namespace File = Audio_file::File;

action wrap(State::state& st, Filesel::mode mode, action a) {
  State::state* s = &st;
  return [s, mode, a = std::move(a)](const std::string& path) {
    auto report = [&](const std::exception& e) {
      Library::error(s->library, std::string("Error ") + (mode == Filesel::mode::Read ? "reading" : "writing") +
                                     " file " + path + ", " + e.what());
    };
    // Every failure of a file operation is the user's to see, never the end of the program.
    try {
      a(path);
    } catch (const File::System_error& e) {
      report(e);
    } catch (const File::File_error& e) {
      report(e);
    } catch (const std::system_error& e) {
      report(e);
    }
  };
}

void filesel(State::state& st, Filesel::target kind, Filesel::mode mode, const std::string& directory,
             const std::string& name, action a) {
  action wrapped = wrap(st, mode, std::move(a));
  if (!directory.empty()) Filesel::set_dir_path(st.filesel, directory);
  st.filesel.op = Filesel::request{kind, mode, std::move(wrapped)};
  st.geometry.filesel_open = true;
  Filesel::init(st.filesel);
  Edit::set(st.filesel.input, name);
  Edit::move_begin(st.filesel.input);
  State::defocus_all(st);
  Filesel::focus_input(st.filesel);
}

decision decide(const facts& f) {
  decision d;
  const bool write = f.mode == Filesel::mode::Write;
  const bool name_valid = !f.name.empty() && f.name[0] != '.';
  d.on_directory = f.tree_focus || (f.files_focus && f.sel_is_dir);
  const bool exists = !d.on_directory && f.file_exists;
  d.directory_pick = f.kind == Filesel::target::Dir && f.files_focus && f.sel_is_dir;
  d.overwrite = exists && write;
  if (f.kind == Filesel::target::Dir)
    // A folder is chosen only when it is there: a typed name of a missing folder, or an empty
    // name, would make every later use of it fail.
    d.ok_enabled = (d.directory_pick || !d.on_directory) && f.chosen_is_dir;
  else
    d.ok_enabled = !d.on_directory && !d.overwrite && (exists || (write && name_valid));
  return d;
}

bool confirms(const decision& d, bool button, bool return_key, bool accepting) {
  return button || (d.on_directory && return_key) || (accepting && (d.ok_enabled || d.on_directory));
}

void run(State::state&) {}

}  // namespace Run_filesel
