@echo off
rem Prepares the working directory of the service zembd, run by the installer
rem (as the system) at every install and upgrade: the directory with its in,
rem out and log directories, zemb.ini from zemb.ini.template beside this
rem script where there is none (an existing one, edited or not, is kept), and
rem the right of the service's account (NT SERVICE\zembd) to change them.
rem Usage: prepare-data.cmd DIRECTORY
rem Each step is checked by its result, not by its exit status: Wine's cmd
rem and Windows' differ on || after a command inside a block.
setlocal
set "data=%~1"
if "%data%"=="" (
  echo usage: prepare-data.cmd DIRECTORY 1>&2
  exit /b 2
)
for %%d in ("%data%" "%data%\in" "%data%\out" "%data%\log") do if not exist "%%~d\" mkdir "%%~d"
set "missing="
for %%d in ("%data%" "%data%\in" "%data%\out" "%data%\log") do if not exist "%%~d\" set "missing=%%~d"
if defined missing (
  echo prepare-data: cannot create the directory %missing% 1>&2
  exit /b 1
)
if not exist "%data%\zemb.ini" copy /y "%~dp0zemb.ini.template" "%data%\zemb.ini" >nul
if not exist "%data%\zemb.ini" (
  echo prepare-data: cannot create %data%\zemb.ini from %~dp0zemb.ini.template 1>&2
  exit /b 1
)
rem The virtual account's SID (S-1-5-80 and the SHA-1 of the upper-case
rem service name), which needs no name lookup. Modify, inherited by what the
rem service creates.
icacls "%data%" /grant "*S-1-5-80-59221884-2762098509-442619590-2399081137-3385049194:(OI)(CI)M" /q >nul
if errorlevel 1 (
  echo prepare-data: cannot give NT SERVICE\zembd the right to change %data% 1>&2
  exit /b 1
)
exit /b 0
