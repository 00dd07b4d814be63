/*
 * Runs the log reading tool: ParseToolOptions turns the arguments into ToolOptions, then a Session
 * resolves the path into one file or a run folder's *.log files, reads each through its own
 * LogFileReader and prints the records that pass the filter as text or JSON lines. The first pass
 * merges all files' records by their time text; with --follow a polling loop then picks up new
 * files, prints records as they are appended and moves on to a newer run folder below a base
 * folder. Parse problems and read errors go to the error stream, and the exit code tells whether
 * anything could be read.
 */
#include "tools/qvnt_log/log_tool.h"

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <thread>

#include "tools/common/command_line.h"
#include "tools/qvnt_log/log_file_reader.h"
#include "tools/qvnt_log/log_output.h"
#include "tools/qvnt_log/log_sources.h"

namespace qvlog {
namespace {

// Pause between polls, both while waiting for a path to appear and while following files.
constexpr auto kPollInterval = std::chrono::milliseconds(200);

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
  // Only references are held, so the options and the stream must outlive the printer; Session
  // passes its own references.
  Printer(const ToolOptions& options, std::ostream& out) : options_(options), out_(out) {}

  void Print(const LogRecord& record, const fs::path& file) {
    if (!options_.filter.Accepts(record)) return;
    // The JSON form names the file by its last part only, not its folder.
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
  // start_ is taken here, so --duration counts from construction, including any time spent waiting
  // for the path to appear.
  Session(const ToolOptions& options, std::ostream& out, std::ostream& err)
      : options_(options),
        out_(out),
        err_(err),
        printer_(options, out),
        start_(std::chrono::steady_clock::now()) {}

  int Run() {
    const bool defaulted = options_.path.empty();
    const fs::path given = defaulted ? DefaultBaseFolder() : fs::path(options_.path);
    std::string error;
    // Only with --follow is a missing path waited for; when classification succeeds, error stays
    // empty and the else branch is passed over.
    if (!ClassifySource(given, &kind_, &error) && options_.follow) {
      // Started before the host's first run: the folder comes with it.
      err_ << "qvnt_log: waiting for " << given.string() << " to appear\n";
      err_.flush();
      // When --duration runs out before the path appears, the run ends with success without having
      // printed anything.
      while (!ClassifySource(given, &kind_, &error)) {
        if (!TimeLeft()) return qvcli::kExitOk;
        std::this_thread::sleep_for(kPollInterval);
      }
    } else if (!error.empty()) {
      if (defaulted) {
        err_ << "qvnt_log: the default log folder " << given.string()
             << " does not exist: no logger has written for this user here (a log.ini "
                "\"Folder\" line sends the files elsewhere; give that folder)\n";
      } else {
        err_ << "qvnt_log: " << error << "\n";
      }
      return qvcli::kExitFailure;
    }
    // With --follow an empty run_ is accepted here, because Follow looks for the newest run folder
    // again at every poll.
    if (kind_ == SourceKind::kBaseFolder) {
      base_ = given;
      run_ = NewestRunFolder(base_);
      if (run_.empty() && !options_.follow) {
        err_ << "qvnt_log: no run folder (named like 2024-03-05 14-07-09-042) in " << base_.string()
             << "\n";
        return qvcli::kExitFailure;
      }
    } else if (kind_ == SourceKind::kRunFolder) {
      run_ = given;
    } else {
      // For a single file, run_ and base_ stay empty, so AddNewFiles adds nothing and Follow never
      // switches folders.
      AddReader(given);
    }
    AddNewFiles();
    if (readers_.empty() && !options_.follow) {
      err_ << "qvnt_log: no log files (*.log) in " << run_.string() << "\n";
      return qvcli::kExitFailure;
    }

    // Readers are finished only without --follow, so when following, an unfinished last record is
    // kept for later polls instead of being reported as cut short.
    const bool anyRead = FirstPass();
    // Following always ends with success. Otherwise success needs at least one readable file, and
    // it fails when no file yielded any record while at least one file held more than a byte-order
    // mark; a lone empty file therefore still succeeds.
    if (options_.follow) {
      Follow();
      return qvcli::kExitOk;
    }
    // Bytes that hold no record at all are no log: nothing could be read.
    return anyRead && !(recordsFound_ == 0 && noRecordsIn_ > 0) ? qvcli::kExitOk
                                                                 : qvcli::kExitFailure;
  }

 private:
  void AddReader(const fs::path& file) {
    // The map is ordered by path, which fixes the order in which files are read and wins ties in
    // the merge.
    readers_.emplace(file, std::make_unique<LogFileReader>(file));
  }

  // Readers for log files of the run folder that have none yet.
  void AddNewFiles() {
    if (run_.empty()) return;
    for (const fs::path& file : LogFilesIn(run_)) {
      // Files that already have a reader keep it, and with it the position read so far.
      if (readers_.count(file) == 0) AddReader(file);
    }
  }

  // Reads one file's new records; false when it could not be read.
  bool ReadFile(LogFileReader& reader, std::vector<LogRecord>* records, bool finish) {
    std::vector<ParseProblem> problems;
    bool restarted = false;
    std::string error;
    // ReadMore appends to records and problems; restarted is set when the file got shorter than
    // what had been read.
    const bool ok = reader.ReadMore(records, &problems, &restarted, &error);
    if (restarted) {
      err_ << "qvnt_log: " << reader.path().string()
           << ": the file got shorter; reading it again from the start\n";
    }
    // A lasting failure is reported once, not at every poll.
    std::string& last = lastError_[reader.path()];
    // lastError_ remembers the last message per path: a repeated failure prints nothing, and a
    // success clears the entry, so a failure that comes back after a recovery is printed again.
    if (!ok && error != last) err_ << "qvnt_log: " << error << "\n";
    last = ok ? std::string() : error;
    // Finish comes after the last ReadMore so that the final bytes are parsed before the
    // unfinished rest is reported.
    if (finish) reader.Finish(records, &problems);
    for (const ParseProblem& problem : problems) ReportProblem(err_, reader.path(), problem);
    // bytes_read above 2 leaves out an empty file or one holding only a byte-order mark; the check
    // runs only on finishing, so never while following.
    if (ok && finish && reader.record_count() == 0 && reader.bytes_read() > 2) {
      err_ << "qvnt_log: " << reader.path().string()
           << ": no log records found (is it a UTF-16LE log file of QVNetTrans?)\n";
      ++noRecordsIn_;
    }
    // Counted before the filter, so filtered-out records still show that the file was a log.
    recordsFound_ += records->size();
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
    // A k-way merge: next[i] is the index of file i's next unprinted record. Each round picks the
    // file whose next record has the smallest time text, and the strict "<" lets the earlier file
    // in map order win ties. For example, with file A holding times ending in 10 and 30 and file B
    // one ending in 20, the output is A10, B20, A30.
    std::vector<size_t> next(perFile.size(), 0);
    for (;;) {
      // perFile.size() stands for "nothing picked yet" and, after the scan, for "every file used
      // up".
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

  // False once --duration has passed since the start.
  bool TimeLeft() const {
    // Zero means no limit; the double duration lets fractional values such as 0.5 seconds work.
    return options_.durationSeconds == 0 ||
           std::chrono::steady_clock::now() - start_ <
               std::chrono::duration<double>(options_.durationSeconds);
  }

  void Follow() {
    while (TimeLeft()) {
      // The sleep comes first because FirstPass has just read everything there was.
      std::this_thread::sleep_for(kPollInterval);
      AddNewFiles();
      ReadNewRecords();
      if (!base_.empty()) {
        // A newer run folder (a new logger start) takes over once the
        // current one has been read to its end.
        const fs::path newest = NewestRunFolder(base_);
        // Only a strictly greater name takes over, so an older or equal folder found through
        // another parent never replaces the current one.
        if (!newest.empty() && newest != run_ &&
            (run_.empty() || run_.filename() < newest.filename())) {
          err_ << "qvnt_log: following " << newest.string() << "\n";
          run_ = newest;
          // Dropping the old readers ends the reading of the old run folder without calling
          // Finish, so its unfinished last record is not reported.
          readers_.clear();
          AddNewFiles();
          ReadNewRecords();
        }
      }
      out_.flush();
      err_.flush();
    }
  }

  // Prints what each followed file holds beyond what was printed.
  void ReadNewRecords() {
    // erase returns the iterator after the removed entry, so the loop advances only on the branch
    // that keeps the reader.
    for (auto it = readers_.begin(); it != readers_.end();) {
      std::vector<LogRecord> records;
      const bool ok = ReadFile(*it->second, &records, false);
      for (const LogRecord& record : records) printer_.Print(record, it->first);
      // A file that has gone (its run folder pruned) is dropped.
      std::error_code ignored;
      // A failed read alone keeps the reader for the next poll; it is dropped only when the file
      // no longer exists as well.
      if (!ok && !fs::exists(it->first, ignored)) {
        it = readers_.erase(it);
      } else {
        ++it;
      }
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
  std::map<fs::path, std::string> lastError_;
  const std::chrono::steady_clock::time_point start_;
  size_t recordsFound_ = 0;  // in every file, before filtering
  int noRecordsIn_ = 0;      // files of more than a byte-order mark without a record
};

}  // namespace

// The options are reset first, so defaults hold for everything not given; the handlers registered
// below fill them in as CommandLine reads the words. Help and version return true with their flag
// set and leave the rest to the caller.
bool ParseToolOptions(const std::vector<std::string>& args, ToolOptions* options,
                      std::string* error) {
  *options = ToolOptions();
  ToolOptions& o = *options;
  bool pathGiven = false;
  qvcli::CommandLine line;
  line.Switch("--json", [&] { o.json = true; });
  line.Switch("--follow", [&] { o.follow = true; });
  line.Switch("-f", [&] { o.follow = true; });
  line.Switch("--ignore-case", [&] { o.filter.ignoreCase = true; });
  line.Switch("-i", [&] { o.filter.ignoreCase = true; });
  line.Value("--level",
             "LIST (Debug, Info, Warning, Error, Fatal joined by commas; Warning+ "
             "for Warning and the more severe)",
             [&](const char* v) {
               std::string bad;
               return ParseLevels(v, &o.filter.levels, &bad);
             });
  line.Value("--class", "TEXT", [&](const char* v) {
    o.filter.className = v;
    return true;
  });
  line.Value("--text", "TEXT", [&](const char* v) {
    o.filter.text = v;
    return true;
  });
  line.Value("--since", "YYYY-MM-DD[ hh:mm[:ss[.mmm]]]",
             [&](const char* v) { return ParseTimeBound(v, false, &o.filter.since); });
  line.Value("--until", "YYYY-MM-DD[ hh:mm[:ss[.mmm]]]",
             [&](const char* v) { return ParseTimeBound(v, true, &o.filter.until); });
  line.Value("--duration", "S (seconds, such as 30 or 0.5)",
             [&](const char* v) { return qvcli::ParseDecimal(v, 1e9, &o.durationSeconds); });
  line.Words("at most one PATH: a log file, a run folder or a base folder", [&](const char* v) {
    // A second positional word is rejected, so at most one path is taken.
    if (pathGiven) return false;
    o.path = v;
    pathGiven = true;
    return true;
  });

  std::vector<const char*> words;
  // The pointers stay valid only while args is unchanged; the argc/argv form is what Read takes.
  for (const std::string& arg : args) words.push_back(arg.c_str());
  switch (line.Read(static_cast<int>(words.size()), words.data())) {
    case qvcli::CommandLine::Outcome::kBad:
      *error = line.error();
      return false;
    case qvcli::CommandLine::Outcome::kHelp:
      o.help = true;
      return true;
    case qvcli::CommandLine::Outcome::kVersion:
      o.version = true;
      return true;
    case qvcli::CommandLine::Outcome::kRun:
      break;
  }
  // Checked after reading, since --duration and --follow may come in either order.
  if (o.durationSeconds > 0 && !o.follow) {
    *error = "--duration applies to --follow only";
    return false;
  }
  return true;
}

std::string ToolUsage() {
  // The default folder is computed each time, so the text shows where the logger configuration
  // actually points.
  return "usage: qvnt_log [--json] [--level LIST] [--class TEXT] [--text TEXT] [-i]\n"
         "                [--since TIME] [--until TIME] [--follow] [--duration S]\n"
         "                [--help] [--version] [PATH]\n"
         "\n"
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
         "                     folder a newer run folder is switched to when one appears;\n"
         "                     a PATH not there yet is waited for\n"
         "  --duration S       with --follow: stop after S seconds (default: until Ctrl+C)\n"
         "  -h, --help         this text\n"
         "  --version          the version\n"
         "\n"
         "Damaged or truncated parts of a file are skipped with a note on standard error.\n"
         "\n"
         "Exit codes: 0 success, 1 nothing could be read (no such path, no run folder,\n"
         "unreadable file, a file that holds no record), 2 a command line it did not\n"
         "understand.\n";
}

int RunLogTool(const ToolOptions& options, std::ostream& out, std::ostream& err) {
  try {
    // Any std::exception from the session, such as an allocation failure or a throwing filesystem
    // call, becomes a message and exit code 1 instead of ending the program.
    return Session(options, out, err).Run();
  } catch (const std::exception& e) {
    err << "qvnt_log: " << e.what() << "\n";
    return qvcli::kExitFailure;
  }
}

}  // namespace qvlog
