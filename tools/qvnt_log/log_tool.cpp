#include "tools/qvnt_log/log_tool.h"

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <thread>

#include "tools/qvnt_log/log_file_reader.h"
#include "tools/qvnt_log/log_output.h"
#include "tools/qvnt_log/log_sources.h"

namespace qvlog {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(200);

const char kLevelsExpected[] =
    "expected Debug, Info, Warning, Error or Fatal, joined by commas; a level followed by + "
    "means that level and the more severe ones (Warning+)";
const char kTimeExpected[] =
    "expected YYYY-MM-DD, YYYY-MM-DD hh:mm, YYYY-MM-DD hh:mm:ss "
    "or YYYY-MM-DD hh:mm:ss.mmm";

// Options that take a value.
bool TakesValue(const std::string& name) {
  return name == "--level" || name == "--class" || name == "--text" || name == "--since" ||
         name == "--until" || name == "--duration";
}

bool ApplyValue(const std::string& name, const std::string& value, ToolOptions* options,
                std::string* error) {
  RecordFilter& filter = options->filter;
  if (name == "--level") {
    std::string bad;
    if (!ParseLevels(value, &filter.levels, &bad)) {
      *error = "--level: unknown level '" + bad + "': " + kLevelsExpected;
      return false;
    }
  } else if (name == "--class") {
    filter.className = value;
  } else if (name == "--text") {
    filter.text = value;
  } else if (name == "--since" || name == "--until") {
    if (!ParseTimeBound(value, name == "--until",
                        name == "--since" ? &filter.since : &filter.until)) {
      *error = name + " '" + value + "': " + kTimeExpected;
      return false;
    }
  } else if (name == "--duration") {
    char* end = nullptr;
    const double seconds = std::strtod(value.c_str(), &end);
    if (value.empty() || end == nullptr || *end != '\0' || !(seconds >= 0) || seconds > 1e9) {
      *error = "--duration '" + value + "': expected a number of seconds, such as 30 or 0.5";
      return false;
    }
    options->durationSeconds = seconds;
  }
  return true;
}

// A problem of one file, as a line on the error stream.
void ReportProblem(std::ostream& err, const fs::path& file, const ParseProblem& problem) {
  err << "qvnt_log: " << file.string() << ": ";
  if (problem.kind == ParseProblem::Kind::kDamaged) {
    err << "skipped " << problem.length << " byte" << (problem.length == 1 ? "" : "s")
        << " at byte " << problem.offset << " that are no log record (damaged file)\n";
  } else {
    err << "the last record is incomplete (" << problem.length << " bytes from byte "
        << problem.offset << "): the file is truncated or still being written\n";
  }
}

// Prints what passes the filter.
class Printer {
 public:
  Printer(const ToolOptions& options, std::ostream& out) : options_(options), out_(out) {}

  void Print(const LogRecord& record, const fs::path& file) {
    if (!options_.filter.Accepts(record)) return;
    out_ << (options_.json ? FormatRecordJson(record, file.filename().string())
                           : FormatRecordText(record));
  }

 private:
  const ToolOptions& options_;
  std::ostream& out_;
};

// The log files being read and their readers.
class Session {
 public:
  Session(const ToolOptions& options, std::ostream& out, std::ostream& err)
      : options_(options), out_(out), err_(err), printer_(options, out) {}

  int Run() {
    const bool defaulted = options_.path.empty();
    const fs::path given = defaulted ? DefaultBaseFolder() : fs::path(options_.path);
    std::string error;
    if (!ClassifySource(given, &kind_, &error)) {
      if (defaulted) {
        err_ << "qvnt_log: the default log folder " << given.string()
             << " does not exist: no logger has written for this user here (a log.ini "
                "\"Folder\" line sends the files elsewhere; give that folder)\n";
      } else {
        err_ << "qvnt_log: " << error << "\n";
      }
      return kExitFailure;
    }
    if (kind_ == SourceKind::kBaseFolder) {
      base_ = given;
      run_ = NewestRunFolder(base_);
      if (run_.empty() && !options_.follow) {
        err_ << "qvnt_log: no run folder (named like 2024-03-05 14-07-09-042) in " << base_.string()
             << "\n";
        return kExitFailure;
      }
    } else if (kind_ == SourceKind::kRunFolder) {
      run_ = given;
    } else {
      AddReader(given);
    }
    AddNewFiles();
    if (readers_.empty() && !options_.follow) {
      err_ << "qvnt_log: no log files (*.log) in " << run_.string() << "\n";
      return kExitFailure;
    }

    const bool anyRead = FirstPass();
    if (!options_.follow) return anyRead ? kExitOk : kExitFailure;
    Follow();
    return kExitOk;
  }

 private:
  void AddReader(const fs::path& file) {
    readers_.emplace(file, std::make_unique<LogFileReader>(file));
  }

  // Readers for log files of the run folder that have none yet.
  void AddNewFiles() {
    if (run_.empty()) return;
    for (const fs::path& file : LogFilesIn(run_)) {
      if (readers_.count(file) == 0) AddReader(file);
    }
  }

  // Reads one file's new records; false when it could not be read.
  bool ReadFile(LogFileReader& reader, std::vector<LogRecord>* records, bool finish) {
    std::vector<ParseProblem> problems;
    bool restarted = false;
    std::string error;
    const bool ok = reader.ReadMore(records, &problems, &restarted, &error);
    if (restarted) {
      err_ << "qvnt_log: " << reader.path().string()
           << ": the file got shorter; reading it again from the start\n";
    }
    if (!ok) err_ << "qvnt_log: " << error << "\n";
    if (finish) reader.Finish(records, &problems);
    for (const ParseProblem& problem : problems) ReportProblem(err_, reader.path(), problem);
    if (ok && finish && reader.record_count() == 0 && reader.bytes_read() > 2) {
      err_ << "qvnt_log: " << reader.path().string()
           << ": no log records found (is it a UTF-16LE log file of QVNetTrans?)\n";
    }
    return ok;
  }

  // Everything the files hold now, merged by time across files (each file's
  // own order kept). True when at least one file could be read.
  bool FirstPass() {
    std::vector<std::vector<LogRecord>> perFile;
    std::vector<fs::path> names;
    bool anyRead = false;
    for (auto& entry : readers_) {
      std::vector<LogRecord> records;
      if (ReadFile(*entry.second, &records, !options_.follow)) anyRead = true;
      perFile.push_back(std::move(records));
      names.push_back(entry.first);
    }
    std::vector<size_t> next(perFile.size(), 0);
    for (;;) {
      size_t pick = perFile.size();
      for (size_t i = 0; i < perFile.size(); ++i) {
        if (next[i] == perFile[i].size()) continue;
        if (pick == perFile.size() || perFile[i][next[i]].time < perFile[pick][next[pick]].time) {
          pick = i;
        }
      }
      if (pick == perFile.size()) break;
      printer_.Print(perFile[pick][next[pick]++], names[pick]);
    }
    out_.flush();
    return anyRead;
  }

  void Follow() {
    const auto start = std::chrono::steady_clock::now();
    const auto limit = std::chrono::duration<double>(options_.durationSeconds);
    while (options_.durationSeconds == 0 || std::chrono::steady_clock::now() - start < limit) {
      std::this_thread::sleep_for(kPollInterval);
      if (!base_.empty()) {
        const fs::path newest = NewestRunFolder(base_);
        if (!newest.empty() && newest != run_ &&
            (run_.empty() || run_.filename() < newest.filename())) {
          err_ << "qvnt_log: following " << newest.string() << "\n";
          run_ = newest;
          readers_.clear();
        }
      }
      AddNewFiles();
      for (auto it = readers_.begin(); it != readers_.end();) {
        std::vector<LogRecord> records;
        const bool ok = ReadFile(*it->second, &records, false);
        for (const LogRecord& record : records) printer_.Print(record, it->first);
        // A file that has gone (its run folder pruned) is dropped.
        std::error_code ignored;
        if (!ok && !fs::exists(it->first, ignored)) {
          it = readers_.erase(it);
        } else {
          ++it;
        }
      }
      out_.flush();
      err_.flush();
    }
  }

  const ToolOptions& options_;
  std::ostream& out_;
  std::ostream& err_;
  Printer printer_;
  SourceKind kind_ = SourceKind::kFile;
  fs::path base_;
  fs::path run_;
  std::map<fs::path, std::unique_ptr<LogFileReader>> readers_;
};

}  // namespace

bool ParseToolOptions(const std::vector<std::string>& args, ToolOptions* options,
                      std::string* error) {
  *options = ToolOptions();
  bool pathGiven = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() > 1 && arg[0] == '-') {
      std::string name = arg;
      std::string value;
      bool inlineValue = false;
      const size_t equals = arg.find('=');
      if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
        name = arg.substr(0, equals);
        value = arg.substr(equals + 1);
        inlineValue = true;
      }
      if (TakesValue(name)) {
        if (!inlineValue) {
          if (i + 1 == args.size()) {
            *error = name + " needs a value (see --help)";
            return false;
          }
          value = args[++i];
        }
        if (!ApplyValue(name, value, options, error)) return false;
        continue;
      }
      if (inlineValue) {
        *error = "option " + name + " takes no value: '" + arg + "'";
        return false;
      }
      if (name == "--json") {
        options->json = true;
      } else if (name == "-f" || name == "--follow") {
        options->follow = true;
      } else if (name == "-i" || name == "--ignore-case") {
        options->filter.ignoreCase = true;
      } else if (name == "-h" || name == "--help") {
        options->help = true;
      } else if (name == "--version") {
        options->version = true;
      } else {
        *error = "unknown option '" + arg + "' (see --help)";
        return false;
      }
      continue;
    }
    if (pathGiven) {
      *error = "more than one path: '" + options->path + "' and '" + arg +
               "' (give one log file, run folder or base folder)";
      return false;
    }
    options->path = arg;
    pathGiven = true;
  }
  if (options->durationSeconds > 0 && !options->follow && !options->help && !options->version) {
    *error = "--duration applies to --follow only";
    return false;
  }
  return true;
}

std::string ToolUsage() {
  return "Usage: qvnt_log [options] [PATH]\n"
         "Prints the records of QVNetTrans log files (UTF-16LE) as UTF-8 text or JSON lines.\n"
         "\n"
         "PATH is a log file; a run folder (all its *.log files, merged by time); or a base\n"
         "folder (its newest run folder). Without PATH: the default base folder,\n"
         "  " +
         DefaultBaseFolder().string() +
         "\n"
         "\n"
         "Options:\n"
         "  --json             one JSON object per record and line: file, offset, time, pid,\n"
         "                     level, category, class, function, message\n"
         "  --level LIST       only these levels: Debug, Info, Warning, Error, Fatal, joined by\n"
         "                     commas (any case); Warning+ means Warning and more severe\n"
         "  --class TEXT       only records whose class name contains TEXT\n"
         "  --text TEXT        only records whose function or message contains TEXT\n"
         "  -i, --ignore-case  --class and --text ignore the case of ASCII letters\n"
         "  --since TIME       only records at or after TIME, the records' local time:\n"
         "                     YYYY-MM-DD[ hh:mm[:ss[.mmm]]]\n"
         "  --until TIME       only records at or before TIME (a date alone: the whole day)\n"
         "  -f, --follow       print what is there, then wait for new records like tail -f;\n"
         "                     new log files of the run folder are picked up, and with a base\n"
         "                     folder a newer run folder is switched to when one appears\n"
         "  --duration S       with --follow: stop after S seconds (default: until Ctrl+C)\n"
         "  -h, --help         this text\n"
         "  --version          the version\n"
         "\n"
         "Damaged or truncated parts of a file are skipped with a note on standard error.\n"
         "Exit codes: 0 success, 1 nothing could be read (no such path, no run folder,\n"
         "unreadable file), 2 bad usage.\n";
}

int RunLogTool(const ToolOptions& options, std::ostream& out, std::ostream& err) {
  try {
    return Session(options, out, err).Run();
  } catch (const std::exception& e) {
    err << "qvnt_log: " << e.what() << "\n";
    return kExitFailure;
  }
}

}  // namespace qvlog
