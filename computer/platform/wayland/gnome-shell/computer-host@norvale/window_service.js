// What the shell keeps to itself, offered on the session bus to the computer
// host alone: the window list with stacking and rectangles, activation, and
// where pointer and key input would land now. The shell's own modules are
// handed in (`shell`), so this file reads the same in the script form of
// GNOME Shell 43 and 44 and the module form of 45 and later.

var INTERFACE = `
<node>
  <interface name="org.norvale.ComputerHost1">
    <method name="GetWindows">
      <arg type="u" direction="out" name="serial"/>
      <arg type="aa{sv}" direction="out" name="windows"/>
    </method>
    <method name="Activate">
      <arg type="t" direction="in" name="id"/>
      <arg type="b" direction="out" name="activated"/>
    </method>
    <method name="Redraw">
      <arg type="t" direction="in" name="id"/>
      <arg type="b" direction="out" name="found"/>
    </method>
    <method name="PickAt">
      <arg type="d" direction="in" name="x"/>
      <arg type="d" direction="in" name="y"/>
      <arg type="a{sv}" direction="out" name="target"/>
    </method>
    <method name="InputState">
      <arg type="a{sv}" direction="out" name="state"/>
    </method>
    <signal name="WindowsChanged">
      <arg type="u" name="serial"/>
    </signal>
  </interface>
</node>`;

var OBJECT_PATH = '/org/norvale/ComputerHost';

var WindowService = class {
    // shell: {Gio, GLib, Meta, Clutter, global, Main, inputSourceManager};
    // hostExecutable: the
    // absolute path of the one program that may call.
    constructor(shell, hostExecutable) {
        this._s = shell;
        this._host = hostExecutable;
        this._serial = 1;
        this._allowed = new Map();  // unique bus name -> whether it runs the host
        this._signals = [];
        this._windowSignals = new Map();
        this._idle = 0;
        this._registration = 0;
    }

    enable() {
        const {Gio, global} = this._s;
        const info = Gio.DBusNodeInfo.new_for_xml(INTERFACE).interfaces[0];
        this._connection = Gio.DBus.session;
        this._registration = this._connection.register_object(
            OBJECT_PATH, info,
            (connection, sender, path, iface, method, parameters, invocation) =>
                this._call(sender, method, parameters, invocation),
            null, null);
        this._watch(global.display, 'window-created', (display, window) => {
            this._watchWindow(window);
            this._changed();
        });
        this._watch(global.display, 'restacked', () => this._changed());
        this._watch(global.display, 'notify::focus-window', () => this._changed());
        for (const window of global.display.list_all_windows())
            this._watchWindow(window);
        // A name that leaves the bus is never given to another connection,
        // but the map would grow without bound.
        this._nameOwner = this._connection.signal_subscribe(
            'org.freedesktop.DBus', 'org.freedesktop.DBus', 'NameOwnerChanged',
            '/org/freedesktop/DBus', null, Gio.DBusSignalFlags.NONE,
            (c, s, p, i, n, args) => {
                const [name, , newOwner] = args.deep_unpack();
                if (newOwner === '')
                    this._allowed.delete(name);
            });
    }

    disable() {
        const {GLib} = this._s;
        if (this._registration)
            this._connection.unregister_object(this._registration);
        this._registration = 0;
        if (this._nameOwner)
            this._connection.signal_unsubscribe(this._nameOwner);
        this._nameOwner = 0;
        for (const [object, id] of this._signals)
            object.disconnect(id);
        this._signals = [];
        for (const [window, ids] of this._windowSignals)
            ids.forEach(id => window.disconnect(id));
        this._windowSignals.clear();
        if (this._idle)
            GLib.source_remove(this._idle);
        this._idle = 0;
        this._allowed.clear();
    }

    _watch(object, name, handler) {
        this._signals.push([object, object.connect(name, handler)]);
    }

    _watchWindow(window) {
        if (this._windowSignals.has(window))
            return;
        const changed = () => this._changed();
        const ids = ['position-changed', 'size-changed', 'notify::title', 'notify::minimized',
            'workspace-changed'].map(name => window.connect(name, changed));
        ids.push(window.connect('unmanaged', () => {
            (this._windowSignals.get(window) || []).forEach(id => window.disconnect(id));
            this._windowSignals.delete(window);
            this._changed();
        }));
        this._windowSignals.set(window, ids);
    }

    // Every change gets a new serial at once; the signal goes out once the
    // burst of changes is over.
    _changed() {
        const {GLib} = this._s;
        this._serial = (this._serial + 1) >>> 0 || 1;
        if (this._idle)
            return;
        this._idle = GLib.idle_add(GLib.PRIORITY_DEFAULT, () => {
            this._idle = 0;
            if (this._registration) {
                this._connection.emit_signal(null, OBJECT_PATH, 'org.norvale.ComputerHost1', 'WindowsChanged',
                    new this._s.GLib.Variant('(u)', [this._serial]));
            }
            return GLib.SOURCE_REMOVE;
        });
    }

    _call(sender, method, parameters, invocation) {
        const {Gio} = this._s;
        this._callerRunsHost(sender, allowed => {
            if (!allowed) {
                invocation.return_dbus_error('org.freedesktop.DBus.Error.AccessDenied',
                    'Only the computer host may ask.');
                return;
            }
            try {
                invocation.return_value(this._answer(method, parameters));
            } catch (e) {
                invocation.return_dbus_error('org.freedesktop.DBus.Error.Failed', String(e));
            }
        });
    }

    // Whether the caller's process runs the host's executable, asked of the
    // bus (which knows the peer's process id) once per connection.
    _callerRunsHost(sender, then) {
        const {Gio, GLib} = this._s;
        if (this._allowed.has(sender)) {
            then(this._allowed.get(sender));
            return;
        }
        if (!this._host) {
            then(false);
            return;
        }
        this._connection.call('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus',
            'GetConnectionUnixProcessID', new GLib.Variant('(s)', [sender]), new GLib.VariantType('(u)'),
            Gio.DBusCallFlags.NONE, 2000, null, (connection, result) => {
                let allowed = false;
                try {
                    const [pid] = connection.call_finish(result).deep_unpack();
                    allowed = GLib.file_read_link(`/proc/${pid}/exe`) === this._host;
                } catch (e) {
                    allowed = false;
                }
                this._allowed.set(sender, allowed);
                then(allowed);
            });
    }

    _answer(method, parameters) {
        const {GLib} = this._s;
        switch (method) {
        case 'GetWindows':
            return new GLib.Variant('(uaa{sv})', [this._serial, this._windows()]);
        case 'Activate': {
            const [id] = parameters.deep_unpack();
            return new GLib.Variant('(b)', [this._activate(id)]);
        }
        case 'Redraw': {
            const [id] = parameters.deep_unpack();
            return new GLib.Variant('(b)', [this._redraw(id)]);
        }
        case 'PickAt': {
            const [x, y] = parameters.deep_unpack();
            return new GLib.Variant('(a{sv})', [this._pick(x, y)]);
        }
        case 'InputState':
            return new GLib.Variant('(a{sv})', [this._inputState()]);
        }
        throw new Error(`no method ${method}`);
    }

    // Front to back.
    _windows() {
        const {GLib, global} = this._s;
        const display = global.display;
        const focus = display.focus_window;
        const workspace = global.workspace_manager.get_active_workspace();
        const stacked = display.sort_windows_by_stacking(display.list_all_windows()).reverse();
        return stacked.map(window => {
            const frame = window.get_frame_rect();
            const buffer = window.get_buffer_rect();
            const transient = window.get_transient_for();
            const v = (type, value) => new GLib.Variant(type, value);
            return {
                id: v('t', window.get_id()),
                pid: v('i', window.get_pid()),
                app_id: v('s', window.get_gtk_application_id() || window.get_sandboxed_app_id() || ''),
                wm_class: v('s', window.get_wm_class() || ''),
                wm_class_instance: v('s', window.get_wm_class_instance() || ''),
                title: v('s', window.get_title() || ''),
                frame: v('(iiii)', [frame.x, frame.y, frame.width, frame.height]),
                buffer: v('(iiii)', [buffer.x, buffer.y, buffer.width, buffer.height]),
                type: v('s', this._typeName(window.get_window_type())),
                transient_for: v('t', transient ? transient.get_id() : 0),
                minimized: v('b', window.minimized),
                shown: v('b', window.showing_on_its_workspace() &&
                    (window.is_on_all_workspaces() || window.located_on_workspace(workspace))),
                focused: v('b', window === focus),
                wayland: v('b', window.get_client_type() === this._s.Meta.WindowClientType.WAYLAND),
            };
        });
    }

    _typeName(type) {
        const {Meta} = this._s;
        const names = new Map([
            [Meta.WindowType.NORMAL, 'normal'], [Meta.WindowType.DIALOG, 'dialog'],
            [Meta.WindowType.MODAL_DIALOG, 'modal_dialog'], [Meta.WindowType.UTILITY, 'utility'],
            [Meta.WindowType.DESKTOP, 'desktop'], [Meta.WindowType.DOCK, 'dock'],
            [Meta.WindowType.MENU, 'menu'], [Meta.WindowType.DROPDOWN_MENU, 'dropdown_menu'],
            [Meta.WindowType.POPUP_MENU, 'popup_menu'], [Meta.WindowType.TOOLTIP, 'tooltip'],
            [Meta.WindowType.NOTIFICATION, 'notification'], [Meta.WindowType.SPLASHSCREEN, 'splashscreen'],
            [Meta.WindowType.TOOLBAR, 'toolbar'], [Meta.WindowType.COMBO, 'combo'],
            [Meta.WindowType.DND, 'dnd'], [Meta.WindowType.OVERRIDE_OTHER, 'override_other'],
        ]);
        return names.get(type) || 'other';
    }

    _find(id) {
        const {global} = this._s;
        return global.display.list_all_windows().find(window => window.get_id() === id) || null;
    }

    _activate(id) {
        const {global} = this._s;
        const window = this._find(id);
        if (!window)
            return false;
        // As a click on the window's thumbnail would: the overview closes,
        // the window's workspace comes forward, the window takes the keyboard.
        // Activating the focused window again hands its client the
        // keyboard afresh: mutter leaves a focus it thinks unchanged alone.
        if (global.display.focus_window === window)
            global.display.unset_input_focus(global.get_current_time());
        this._s.Main.activateWindow(window, global.get_current_time());
        return true;
    }

    // A window's screen cast sends a frame when the window is damaged; the
    // first one, sent as the cast starts, is lost when the receiver has no
    // buffer ready yet, and a window that does not change sends no other.
    // Announcing damage makes the cast send the window as it is.
    _redraw(id) {
        const window = this._find(id);
        const actor = window ? window.get_compositor_private() : null;
        if (!actor)
            return false;
        actor.emit('damaged');
        return true;
    }

    // What the stage would give a pointer event at (x, y) now: a window, the
    // shell's own interface (panel, notifications, dialogs), or nothing.
    _pick(x, y) {
        const {GLib, Clutter, Meta, global} = this._s;
        const v = (type, value) => new GLib.Variant(type, value);
        const grab = this._grabActor();
        if (grab)
            return {grab: v('b', true)};
        let actor = global.stage.get_actor_at_pos(Clutter.PickMode.REACTIVE, x, y);
        for (let a = actor; a; a = a.get_parent()) {
            if (a instanceof Meta.WindowActor) {
                const window = a.get_meta_window();
                return window ? {window: v('t', window.get_id())} : {shell: v('b', true)};
            }
        }
        if (!actor || actor === global.stage)
            return {nothing: v('b', true)};
        return {shell: v('b', true)};
    }

    // The XKB layout of the input source in use ("de+nodeadkeys"): mutter
    // maps a keysym only in the group of that layout. Empty when the shell
    // does not say (no input source set: the system's layout).
    _layout() {
        try {
            const source = this._s.inputSourceManager && this._s.inputSourceManager.currentSource;
            return source && source.type === 'xkb' ? source.id : '';
        } catch (e) {
            return '';
        }
    }

    _grabActor() {
        const {global} = this._s;
        return typeof global.stage.get_grab_actor === 'function' ? global.stage.get_grab_actor() : null;
    }

    // Where keys would go: the focused window, unless the shell holds a
    // grab, a modal interface or its own key focus.
    _inputState() {
        const {GLib, global, Main} = this._s;
        const v = (type, value) => new GLib.Variant(type, value);
        const focus = global.display.focus_window;
        const keyFocus = global.stage.get_key_focus();
        return {
            focus_window: v('t', focus ? focus.get_id() : 0),
            shell_key_focus: v('b', !!keyFocus && keyFocus !== global.stage),
            grab: v('b', !!this._grabActor()),
            modal: v('b', Main.modalCount > 0),
            locked: v('b', !!(Main.screenShield && Main.screenShield.locked)),
            xkb_layout: v('s', this._layout()),
        };
    }
};
