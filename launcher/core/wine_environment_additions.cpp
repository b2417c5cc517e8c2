/*
 * Puts the locale, the smoothing resource and the host record into the environment handed in, and
 * logs the first two as it goes.
 */
#include "core/wine_environment_additions.h"

#include "core/host_environment.h"
#include "core/wine_text_smoothing.h"

namespace qelvan {

void WineEnvironmentAdditions::apply(Environment& environment, const WineLocale& locale, const Inputs& inputs,
                                     const LogWriter& log) {
    locale.applyTo(environment);
    log.line(std::string("Wine locale fixed: LANG=") + WineLocale::kName + " LC_ALL=" + WineLocale::kName +
             "; Windows ANSI code page 936");
    log.line(locale.description);

    const WineTextSmoothing smoothing =
        WineTextSmoothing::choose(inputs.resources, inputs.chineseFamily, inputs.fonts, inputs.files);
    if (smoothing.resourceFile) environment["XENVIRONMENT"] = smoothing.resourceFile->string();
    if (smoothing.description) log.line(*smoothing.description);

    // Recorded from the launcher's own environment, not from `environment`, which by now carries
    // Wine's LANG, LC_ALL and perhaps LOCPATH.
    environment[HostEnvironment::kVariable] = HostEnvironment::record(inputs.processEnvironment);
}

}  // namespace qelvan
