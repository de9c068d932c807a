#pragma once
// Makes processor faults of the calling thread reach TranslateSeException,
// which throws them as CStdSeException*. Each platform has its own mechanism.
void InstallFaultTranslator();
