// GNOME Shell 43 and 44 load extensions as scripts.
const {Gio, GLib, Meta, Clutter} = imports.gi;
const Main = imports.ui.main;
const Keyboard = imports.ui.status.keyboard;
const Me = imports.misc.extensionUtils.getCurrentExtension();
const {WindowService} = Me.imports.window_service;

class HostExtension {
    enable() {
        this._service = new WindowService({Gio, GLib, Meta, Clutter, global, Main,
            inputSourceManager: Keyboard.getInputSourceManager()},
            Me.metadata['host-executable'] || '');
        this._service.enable();
    }

    disable() {
        if (this._service)
            this._service.disable();
        this._service = null;
    }
}

function init() {
    return new HostExtension();
}
