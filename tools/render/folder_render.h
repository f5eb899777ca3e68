// korvo-render on a collection: several inputs rendered into one folder,
// each output named after its input, on several threads at once.
#pragma once

#include <string>
#include <vector>

#include "render_job.h"

// The threads a folder render uses unless told: the cores this process may
// run on.
int folderDefaultJobs();

// The output in `folder` for `input`: the input's name with its last
// extension replaced by the kind's (".wav", ".flac", ".raw", ".vgm").
std::string folderOutputName(const std::string& folder, const std::string& input, OutputKind kind);

/*
** Renders every input into `folder` on `jobs` threads (each file on one
** library song of its own, the files taken in turn by whichever thread is
** free). A file that fails is reported in one line and the others go on;
** the files' lines come in the order of `inputs`, whichever ends first.
** At the end one line on `summaryFd` counts the files, the music rendered
** and the time taken. Returns 0 when every file was rendered, else
** toolExitFailure. Every thread is joined before it returns, also when a
** signal comes: then the files being written are removed and the signal
** ends the program once the threads are joined.
*/
int renderFolder(const RenderJob& job, const std::vector<std::string>& inputs,
                 const std::string& folder, OutputKind kind, int jobs, int summaryFd);
