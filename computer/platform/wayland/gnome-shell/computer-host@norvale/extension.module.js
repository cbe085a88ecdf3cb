// GNOME Shell 45 and later load extensions as modules: installed as
// extension.js, with window_service.js exporting its class.
import Gio from 'gi://Gio';
import GLib from 'gi://GLib';
import Meta from 'gi://Meta';
import Clutter from 'gi://Clutter';
import * as Main from 'resource:///org/gnome/shell/ui/main.js';
import * as Keyboard from 'resource:///org/gnome/shell/ui/status/keyboard.js';
import {Extension} from 'resource:///org/gnome/shell/extensions/extension.js';
import {WindowService} from './window_service.js';

export default class HostExtension extends Extension {
    enable() {
        this._service = new WindowService({Gio, GLib, Meta, Clutter, global, Main,
            inputSourceManager: Keyboard.getInputSourceManager()},
            this.metadata['host-executable'] || '');
        this._service.enable();
    }

    disable() {
        if (this._service)
            this._service.disable();
        this._service = null;
    }
}
